/*
 * Builds, encodes and decodes values with libtasn1, driven by type definitions parsed from a
 * module file. The parsed tree is held in one variable shared by the whole file, so load_module
 * must succeed before a Node is made, and unload_module comes last. A Node owns one structure
 * created from that tree and filled by write; der encodes it, while decode works on a structure of
 * its own.
 */
#include "tasn1_oracle.h"

#include <libtasn1.h>

namespace tasn1_oracle {

namespace {

asn1_node g_definitions = nullptr;

}  // namespace

bool load_module(const std::string& path, std::string* error) {
  char text[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = {};
  if (asn1_parser2tree(path.c_str(), &g_definitions, text) != ASN1_SUCCESS) {
    *error = text;
    return false;
  }
  return true;
}

void unload_module() { asn1_delete_structure(&g_definitions); }

Node::Node(const char* type) : type_(std::string("KestravTest.") + type) {
  asn1_node node = nullptr;
  if (asn1_create_element(g_definitions, type_.c_str(), &node) == ASN1_SUCCESS) node_ = node;
}

Node::~Node() {
  asn1_node node = static_cast<asn1_node>(node_);
  asn1_delete_structure(&node);
}

bool Node::write(const char* name, const void* value, int length) {
  return asn1_write_value(static_cast<asn1_node>(node_), name, value, length) == ASN1_SUCCESS;
}

std::vector<unsigned char> Node::der(std::string* error) {
  char text[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = {};
  int length = 0;
  // A size query: with no buffer, ASN1_MEM_ERROR is the expected answer and sets length.
  if (asn1_der_coding(static_cast<asn1_node>(node_), "", nullptr, &length, text) != ASN1_MEM_ERROR) {
    *error = text;
    return {};
  }
  std::vector<unsigned char> out(static_cast<std::size_t>(length));
  if (asn1_der_coding(static_cast<asn1_node>(node_), "", out.data(), &length, text) != ASN1_SUCCESS) {
    *error = text;
    return {};
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool Node::decode(const std::vector<unsigned char>& der, std::string* error) {
  asn1_node fresh = nullptr;
  // Decodes into a fresh structure, so the values written to this node survive.
  if (asn1_create_element(g_definitions, type_.c_str(), &fresh) != ASN1_SUCCESS) return false;
  char text[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = {};
  int result = asn1_der_decoding(&fresh, der.data(), static_cast<int>(der.size()), text);
  asn1_delete_structure(&fresh);
  if (result != ASN1_SUCCESS) *error = text;
  return result == ASN1_SUCCESS;
}

}  // namespace tasn1_oracle
