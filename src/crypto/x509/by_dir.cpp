// The hashed-directory lookup: the certificates (HASH.N) and revocation lists (HASH.rN)
// of a subject, where HASH is the eight lower-case hexadecimal digits of the name's hash
// and N counts from 0, loaded from each directory in turn when a verification asks for
// that name.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/store_internal.h"
#include "platform/platform.h"

namespace {

struct dir_lookup_state {
  int dir_count;
  char** dirs;
  int* dir_types;
  int dir_capacity;
};

constexpr int kGrowth = 10;
// Room for '/', eight digits, '.', 'r', a sequence number of up to five digits and the
// terminator.
constexpr int kNameRoom = 17;

dir_lookup_state* state_of(X509_STORE_LOOKUP* lookup) {
  return static_cast<dir_lookup_state*>(lookup->method_data);
}

int dir_new(X509_STORE_LOOKUP* lookup) {
  auto* state = KV_ALLOC_RECORD(dir_lookup_state);
  if (state == nullptr) return 0;
  *state = {.dir_count = 0, .dirs = nullptr, .dir_types = nullptr, .dir_capacity = 0};
  lookup->method_data = state;
  return 1;
}

void dir_free(X509_STORE_LOOKUP* lookup) {
  dir_lookup_state* state = state_of(lookup);
  if (state == nullptr) return;
  for (int i = 0; i < state->dir_count; ++i) CRYPTO_free(state->dirs[i]);
  CRYPTO_free(state->dirs);
  CRYPTO_free(state->dir_types);
  CRYPTO_free(state);
  lookup->method_data = nullptr;
}

bool known(const dir_lookup_state* state, const char* dir, std::size_t length) {
  for (int i = 0; i < state->dir_count; ++i) {
    if (std::strlen(state->dirs[i]) == length && std::memcmp(state->dirs[i], dir, length) == 0) return true;
  }
  return false;
}

[[nodiscard]] bool grow(dir_lookup_state* state) {
  const int capacity = state->dir_capacity + kGrowth;
  auto* dirs = static_cast<char**>(KV_ALLOC(capacity * static_cast<int>(sizeof(char*))));
  auto* types = static_cast<int*>(KV_ALLOC(capacity * static_cast<int>(sizeof(int))));
  if (dirs == nullptr || types == nullptr) {
    CRYPTO_free(dirs);
    CRYPTO_free(types);
    return false;
  }
  for (int i = 0; i < state->dir_count; ++i) {
    dirs[i] = state->dirs[i];
    types[i] = state->dir_types[i];
  }
  CRYPTO_free(state->dirs);
  CRYPTO_free(state->dir_types);
  state->dirs = dirs;
  state->dir_types = types;
  state->dir_capacity = capacity;
  return true;
}

int add_cert_dir(dir_lookup_state* state, const char* list, int type) {
  if (list == nullptr || *list == '\0') {
    KV_ERR(ERR_LIB_X509, X509_F_ADD_CERT_DIR, X509_R_INVALID_DIRECTORY);
    return 0;
  }
  for (const char* piece = list; *piece != '\0';) {
    const char* end = std::strchr(piece, ';');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - piece) : std::strlen(piece);
    if (length > 0 && !known(state, piece, length)) {
      if (state->dir_count == state->dir_capacity && !grow(state)) {
        KV_ERR(ERR_LIB_X509, X509_F_ADD_CERT_DIR, ERR_R_MALLOC_FAILURE);
        return 0;
      }
      char* copy = BUF_strndup(piece, length);
      if (copy == nullptr) {
        KV_ERR(ERR_LIB_X509, X509_F_ADD_CERT_DIR, ERR_R_MALLOC_FAILURE);
        return 0;
      }
      state->dirs[state->dir_count] = copy;
      state->dir_types[state->dir_count] = type;
      ++state->dir_count;
    }
    if (end == nullptr) break;
    piece = end + 1;
  }
  return 1;
}

int dir_ctrl(X509_STORE_LOOKUP* lookup, int command, const char* text, long number, char**) {
  if (command != LOOKUP_ADD_DIR) return 0;
  if (number == FILETYPE_DEFAULT) {
    const char* dirs = platform::environment_variable(X509_get_default_cert_dir_env());
    if (dirs == nullptr) dirs = X509_get_default_cert_dir();
    if (add_cert_dir(state_of(lookup), dirs, FILETYPE_PEM) == 0) {
      KV_ERR(ERR_LIB_X509, X509_F_DIR_CTRL, X509_R_LOADING_CERT_DIR);
      return 0;
    }
    return 1;
  }
  return add_cert_dir(state_of(lookup), text, static_cast<int>(number));
}

// Every file of the name is loaded under lock 11 for writing, and the cache consulted
// under it first: two verifications asking for the same name at once load its files once,
// and neither sees some of its certificates without the others.
int get_cert_by_subject(X509_STORE_LOOKUP* lookup, int type, X509_NAME* name, X509_STORE_OBJECT* out) {
  if (name == nullptr) return 0;
  if (type != LU_CERT && type != LU_CRL) {
    KV_ERR(ERR_LIB_X509, X509_F_GET_CERT_BY_SUBJECT, X509_R_WRONG_LOOKUP_TYPE);
    return 0;
  }
  const char* suffix = type == LU_CERT ? "" : "r";
  dir_lookup_state* state = state_of(lookup);
  BUF_MEM* buffer = BUF_MEM_new();
  if (buffer == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_GET_CERT_BY_SUBJECT, ERR_R_BUF_LIB);
    return 0;
  }
  const unsigned long hash = X509_NAME_hash(name);
  int result = 0;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_X509_STORE);
    PTR_STACK* objects = lookup->store->objects;
    X509_STORE_OBJECT* found = X509_STORE_OBJECT_retrieve_by_subject(objects, type, name);
    for (int i = 0; found == nullptr && i < state->dir_count; ++i) {
      const int room = static_cast<int>(std::strlen(state->dirs[i])) + kNameRoom;
      if (BUF_MEM_grow(buffer, room) == 0) {
        KV_ERR(ERR_LIB_X509, X509_F_GET_CERT_BY_SUBJECT, ERR_R_MALLOC_FAILURE);
        break;
      }
      for (int k = 0;; ++k) {
        if (BIO_format_to_buffer(buffer->data, static_cast<std::size_t>(room), "%s%c%08lx.%s%d",
                                 state->dirs[i], '/', hash & 0xFFFFFFFFUL, suffix, k) < 0) {
          break;  // a sequence number too long for the room: no such file is made
        }
        // The first file that does not load ends the name's sequence: that is how its end
        // is found, so what the failed load queued is no error of the lookup.
        (void)ERR_mark_newest();
        if (store_load_file(lookup, buffer->data, state->dir_types[i], type, true) == 0) {
          (void)ERR_unwind_to_mark();
          break;
        }
      }
      found = X509_STORE_OBJECT_retrieve_by_subject(objects, type, name);
    }
    if (found != nullptr) {
      *out = *found;
      result = 1;
    }
  }
  BUF_MEM_destroy(buffer);
  return result;
}

constexpr X509_STORE_LOOKUP_METHOD kDirMethod = {
    .name = "Load certs from files in a directory",
    .new_item = dir_new,
    .free = dir_free,
    .init = nullptr,
    .shutdown = nullptr,
    .ctrl = dir_ctrl,
    .get_by_subject = get_cert_by_subject,
    .get_by_issuer_serial = nullptr,
    .get_by_fingerprint = nullptr,
    .get_by_alias = nullptr,
};

}  // namespace

const X509_STORE_LOOKUP_METHOD* X509_STORE_LOOKUP_hash_dir() { return &kDirMethod; }
