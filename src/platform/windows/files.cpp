/*
 * Switches an open stream's descriptor between newline translation and raw bytes.
 */
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

namespace platform {

void file_set_text_mode(std::FILE* file, bool text) { _setmode(_fileno(file), text ? _O_TEXT : _O_BINARY); }

}  // namespace platform
