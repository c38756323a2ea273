// The independent encoder behind a small interface of its own, so that its header (whose
// macros clash with the codec's names) is seen by one file only.
#pragma once

#include <string>
#include <vector>

namespace tasn1_oracle {

// Parses the module file; false with a description when it cannot.
bool load_module(const std::string& path, std::string* error);
void unload_module();

// A value of one of the module's types.
class Node {
 public:
  explicit Node(const char* type);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool valid() const { return node_ != nullptr; }
  // The encoder's own writing rules: length 0 with a text value means a decimal INTEGER,
  // a null value with length 0 removes an OPTIONAL or DEFAULT element.
  bool write(const char* name, const void* value, int length);
  // The DER encoding; empty when the encoder refuses.
  std::vector<unsigned char> der(std::string* error);
  // Decodes octets into this node's type.
  bool decode(const std::vector<unsigned char>& der, std::string* error);

 private:
  void* node_ = nullptr;
  std::string type_;
};

}  // namespace tasn1_oracle
