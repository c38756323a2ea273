// The rule language: the keyword table and the build that turns a rule string such as
// "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH" into the ordered list of suites a method offers.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "ssl/suites.h"

namespace {

constexpr std::uint32_t kAllBits = 0xFFFFFFFF;
// "ALL": every algorithm but the null cipher and the elliptic-curve key exchanges.
constexpr std::uint32_t kAllAlgorithms = kAllBits & ~SSL_ENC_NULL & ~(SSL_KX_ECDH | SSL_KX_ECDHE);
static_assert(kAllAlgorithms == 0xFFDFFF3F);

constexpr SSL_CIPHER keyword(const char* name, std::uint32_t algorithms, std::uint32_t mask,
                             std::uint32_t strength = 0, std::uint32_t strength_mask = 0) {
  return SSL_CIPHER{.name = name,
                    .algorithms = algorithms,
                    .strength_flags = strength,
                    .mask = mask,
                    .strength_mask = strength_mask};
}

constexpr std::uint32_t kKxAuth = SSL_KX_MASK | SSL_AUTH_MASK;
// Authentication by anything but nothing: "EDH" is ephemeral DH with a signed key.
constexpr std::uint32_t kSignedAuth = SSL_AUTH_MASK & ~SSL_AUTH_NULL;

// The order is policy: a word is looked up among the suite names first and then here, and
// the first match wins, so a keyword never hides a suite of the same name, and "ALL" comes
// first because it is the one keyword that is always known.
constexpr SSL_CIPHER kKeywords[] = {
    keyword("ALL", kAllAlgorithms, kAllBits, kAllBits, kAllBits),
    keyword("COMPLEMENTOFALL", SSL_ENC_NULL, SSL_ENC_MASK),
    keyword("COMPLEMENTOFDEFAULT", SSL_KX_EDH | SSL_AUTH_NULL, SSL_AUTH_MASK),
    keyword("kKRB5", SSL_KX_KRB5, SSL_KX_MASK),
    keyword("kRSA", SSL_KX_RSA, SSL_KX_MASK),
    keyword("kDHr", SSL_KX_DH_RSA, SSL_KX_MASK),
    keyword("kDHd", SSL_KX_DH_DSS, SSL_KX_MASK),
    keyword("kEDH", SSL_KX_EDH, SSL_KX_MASK),
    keyword("kFZA", SSL_KX_FORTEZZA, SSL_KX_MASK),
    keyword("DH", SSL_KX_DH_RSA | SSL_KX_DH_DSS | SSL_KX_EDH, SSL_KX_MASK),
    keyword("ECCdraft", SSL_KX_ECDH | SSL_KX_ECDHE, SSL_KX_MASK),
    keyword("EDH", SSL_KX_EDH | kSignedAuth, kKxAuth),
    keyword("aKRB5", SSL_AUTH_KRB5, SSL_AUTH_MASK),
    keyword("aRSA", SSL_AUTH_RSA, SSL_AUTH_MASK),
    keyword("aDSS", SSL_AUTH_DSS, SSL_AUTH_MASK),
    keyword("aFZA", SSL_AUTH_FORTEZZA, SSL_AUTH_MASK),
    keyword("aNULL", SSL_AUTH_NULL, SSL_AUTH_MASK),
    keyword("aDH", SSL_AUTH_DH, SSL_AUTH_MASK),
    keyword("DSS", SSL_AUTH_DSS, SSL_AUTH_MASK),
    keyword("DES", SSL_ENC_DES, SSL_ENC_MASK),
    keyword("3DES", SSL_ENC_3DES, SSL_ENC_MASK),
    keyword("RC4", SSL_ENC_RC4, SSL_ENC_MASK),
    keyword("RC2", SSL_ENC_RC2, SSL_ENC_MASK),
    keyword("SEED", SSL_ENC_SEED, SSL_ENC_MASK),
    keyword("eNULL", SSL_ENC_NULL, SSL_ENC_MASK),
    keyword("eFZA", SSL_ENC_FORTEZZA, SSL_ENC_MASK),
    keyword("AES", SSL_ENC_AES, SSL_ENC_MASK),
    keyword("CAMELLIA", SSL_ENC_CAMELLIA, SSL_ENC_MASK),
    keyword("MD5", SSL_MAC_MD5, SSL_MAC_MASK),
    keyword("SHA1", SSL_MAC_SHA1, SSL_MAC_MASK),
    keyword("SHA", SSL_MAC_SHA1, SSL_MAC_MASK),
    keyword("NULL", SSL_ENC_NULL, SSL_ENC_MASK),
    keyword("KRB5", SSL_KX_KRB5 | SSL_AUTH_KRB5, kKxAuth),
    keyword("RSA", SSL_KX_RSA | SSL_AUTH_RSA, kKxAuth),
    keyword("ADH", SSL_KX_EDH | SSL_AUTH_NULL, kKxAuth),
    keyword("FZA", SSL_KX_FORTEZZA | SSL_AUTH_FORTEZZA | SSL_ENC_FORTEZZA, kKxAuth | SSL_ENC_MASK),
    keyword("SSLv2", SSL_PROTO_SSL2, SSL_PROTO_MASK),
    keyword("SSLv3", SSL_PROTO_SSL3, SSL_PROTO_MASK),
    keyword("TLSv1", SSL_PROTO_SSL3, SSL_PROTO_MASK),
    keyword("EXP", 0, 0, SSL_EXPORT, SSL_EXPORT_MASK),
    keyword("EXPORT", 0, 0, SSL_EXPORT, SSL_EXPORT_MASK),
    keyword("EXPORT40", 0, 0, SSL_CLASS_EXPORT40, SSL_CLASS_MASK),
    keyword("EXPORT56", 0, 0, SSL_CLASS_EXPORT56, SSL_CLASS_MASK),
    keyword("LOW", 0, 0, SSL_CLASS_LOW, SSL_CLASS_MASK),
    keyword("MEDIUM", 0, 0, SSL_CLASS_MEDIUM, SSL_CLASS_MASK),
    keyword("HIGH", 0, 0, SSL_CLASS_HIGH, SSL_CLASS_MASK),
    keyword("FIPS", 0, 0, SSL_FIPS, SSL_FIPS | SSL_CLASS_NONE),
};
constexpr int kKeywordCount = static_cast<int>(sizeof(kKeywords) / sizeof(kKeywords[0]));
static_assert(kKeywordCount == 47);
static_assert(kKeywords[11].algorithms == 0x7710 && kKeywords[11].mask == 0x7FFF);
static_assert(kKeywords[35].algorithms == 0x100408 && kKeywords[35].mask == 0x1C3FFFFF);

// A keyword is known only while its algorithms exist: one whose allowed values of some group
// are all missing (SEED, CAMELLIA, the Kerberos and Fortezza keywords) selects nothing that
// could exist and is left out, so rules naming it are ignored. A group where only some
// allowed values are missing keeps the keyword: "EDH" allows every signed authentication,
// Kerberos among them, and still names the ephemeral DH suites that exist.
bool keyword_known(const SSL_CIPHER& entry, std::uint32_t disabled) {
  if (&entry == &kKeywords[0]) return true;
  constexpr std::uint32_t kGroups[] = {SSL_KX_MASK, SSL_AUTH_MASK, SSL_ENC_MASK, SSL_MAC_MASK,
                                       SSL_PROTO_MASK};
  for (const std::uint32_t group : kGroups) {
    const std::uint32_t allowed = entry.algorithms & group;
    if (allowed != 0 && (allowed & ~disabled) == 0) return false;
  }
  return true;
}

// The list under construction: one node per collected suite, linked in list order.
struct Node {
  const SSL_CIPHER* suite;
  int prev;
  int next;
  bool active;
};
constexpr int kNone = -1;

struct SuiteList {
  Node* nodes = nullptr;
  int head = kNone;
  int tail = kNone;

  void unlink(int i) {
    Node& node = nodes[i];
    if (node.prev != kNone) nodes[node.prev].next = node.next;
    if (node.next != kNone) nodes[node.next].prev = node.prev;
    if (head == i) head = node.next;
    if (tail == i) tail = node.prev;
    node.prev = node.next = kNone;
  }
  void append(int i) {
    Node& node = nodes[i];
    node.prev = tail;
    node.next = kNone;
    if (tail != kNone) nodes[tail].next = i;
    tail = i;
    if (head == kNone) head = i;
  }
  void move_to_end(int i) {
    if (tail == i) return;
    unlink(i);
    append(i);
  }
};

enum class Operation { kAdd, kDelete, kMoveToEnd, kKill };

// What a rule applies to: a combined selection of algorithm and strength bits, an explicitly
// named suite, or (for the strength sort) one strength value.
struct Selection {
  std::uint32_t algorithms = 0;
  std::uint32_t mask = 0;
  std::uint32_t strength = 0;
  std::uint32_t strength_mask = 0;
  std::uint32_t suite_id = 0;        // non-zero when a suite was named
  std::uint32_t suite_protocol = 0;  // its protocol bits
  int strength_bits = -1;            // >= 0 for the strength sort
};

// Joins one word's bits to the selection: bits the old selection does not constrain come
// from the word, bits the word does not constrain stay, and bits both constrain must be
// allowed by both.
void combine(std::uint32_t& bits, std::uint32_t& mask, std::uint32_t word_bits, std::uint32_t word_mask) {
  bits = (bits & ~word_mask) | (word_bits & ~mask) | (bits & word_bits);
  mask |= word_mask;
}

bool selected(const SSL_CIPHER& suite, const Selection& rule) {
  if (rule.suite_id != 0 && (suite.algorithms & SSL_PROTO_MASK) == rule.suite_protocol) {
    return suite.id == rule.suite_id;
  }
  if (rule.strength_bits >= 0) return suite.strength_bits == rule.strength_bits;
  const std::uint32_t a = rule.mask & suite.algorithms;
  const std::uint32_t s = rule.strength_mask & suite.strength_flags;
  if (a == 0 && s == 0) return false;
  return (a & ~rule.algorithms) == 0 && (s & ~rule.strength) == 0;
}

// Visits the nodes from the head to the node that was the tail when the rule started, each
// once: nodes the rule moves to the end are not visited again.
void apply_rule(SuiteList& list, Operation operation, const Selection& rule) {
  const int last = list.tail;
  int current = list.head;
  while (current != kNone) {
    const int next = list.nodes[current].next;
    Node& node = list.nodes[current];
    if (selected(*node.suite, rule)) {
      switch (operation) {
        case Operation::kAdd: {
          const bool named = rule.suite_id != 0 && node.suite->id == rule.suite_id;
          const bool ecc_allowed =
              (node.suite->algorithms & SSL_ECC_BITS) == 0 || (rule.mask & SSL_ECC_BITS) != 0 || named;
          if (!node.active && ecc_allowed) {
            list.move_to_end(current);
            node.active = true;
          }
          break;
        }
        case Operation::kMoveToEnd:
          if (node.active) list.move_to_end(current);
          break;
        case Operation::kDelete:
          node.active = false;
          break;
        case Operation::kKill:
          list.unlink(current);
          node.active = false;
          break;
      }
    }
    if (current == last) break;
    current = next;
  }
}

// Orders the active suites by descending strength, keeping their order within a strength.
[[nodiscard]] bool strength_sort(SuiteList& list) {
  int highest = 0;
  for (int i = list.head; i != kNone; i = list.nodes[i].next) {
    if (list.nodes[i].active && list.nodes[i].suite->strength_bits > highest) {
      highest = list.nodes[i].suite->strength_bits;
    }
  }
  auto* counts = static_cast<int*>(KV_ALLOC(static_cast<int>(sizeof(int)) * (highest + 1)));
  if (counts == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CIPHER_STRENGTH_SORT, ERR_R_MALLOC_FAILURE);
    return false;
  }
  std::memset(counts, 0, sizeof(int) * static_cast<std::size_t>(highest + 1));
  for (int i = list.head; i != kNone; i = list.nodes[i].next) {
    if (list.nodes[i].active) ++counts[list.nodes[i].suite->strength_bits];
  }
  for (int bits = highest; bits >= 0; --bits) {
    if (counts[bits] > 0) apply_rule(list, Operation::kMoveToEnd, Selection{.strength_bits = bits});
  }
  CRYPTO_free(counts);
  return true;
}

bool is_separator(char c) { return c == ':' || c == ' ' || c == ';' || c == ','; }
bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The suites and keywords a word may name, suites first.
struct NameTable {
  const SSL_CIPHER** entries = nullptr;
  int count = 0;

  const SSL_CIPHER* find(const char* word, std::size_t length) const {
    for (int i = 0; i < count; ++i) {
      const char* name = entries[i]->name;
      if (std::strncmp(name, word, length) == 0 && name[length] == '\0') return entries[i];
    }
    return nullptr;
  }
};

const char* skip_to_separator(const char* p) {
  while (*p != '\0' && !is_separator(*p)) ++p;
  return p;
}

// Runs every item of the rule string on the list; false when an item was malformed or the
// strength sort failed. The remaining items still run, but only the first failure is
// reported: the build fails once, with one error.
[[nodiscard]] bool process_rules(const char* p, SuiteList& list, const NameTable& names) {
  bool ok = true;
  while (*p != '\0') {
    if (is_separator(*p)) {
      ++p;
      continue;
    }
    Operation operation = Operation::kAdd;
    bool special = false;
    switch (*p) {
      case '-':
        operation = Operation::kDelete;
        ++p;
        break;
      case '+':
        operation = Operation::kMoveToEnd;
        ++p;
        break;
      case '!':
        operation = Operation::kKill;
        ++p;
        break;
      case '@':
        special = true;
        ++p;
        break;
      default:
        break;
    }
    Selection rule;
    bool known = true;
    for (;;) {
      const char* word = p;
      while (is_word_char(*p)) ++p;
      const auto length = static_cast<std::size_t>(p - word);
      if (length == 0) {
        if (ok) KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CIPHER_PROCESS_RULESTR, SSL_R_INVALID_COMMAND);
        ok = false;
        if (*p != '\0') ++p;  // skip the unexpected character
        known = false;
        break;
      }
      if (special) {
        if (length == 8 && std::strncmp(word, "STRENGTH", 8) == 0) {
          if (ok && !strength_sort(list)) ok = false;
        } else {
          if (ok) KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CIPHER_PROCESS_RULESTR, SSL_R_INVALID_COMMAND);
          ok = false;
        }
        p = skip_to_separator(p);
        known = false;
        break;
      }
      const SSL_CIPHER* entry = names.find(word, length);
      if (entry == nullptr) {
        p = skip_to_separator(p);
        known = false;
        break;
      }
      if (entry->valid != 0) {
        // A suite named explicitly: of its own protocol only that suite; of the other
        // protocol, the suites with the same algorithms and strength.
        combine(rule.algorithms, rule.mask, entry->algorithms, ~SSL_PROTO_MASK);
        combine(rule.strength, rule.strength_mask, entry->strength_flags, kAllBits);
        rule.suite_id = entry->id;
        rule.suite_protocol = entry->algorithms & SSL_PROTO_MASK;
        p = skip_to_separator(p);
        break;
      }
      combine(rule.algorithms, rule.mask, entry->algorithms, entry->mask);
      combine(rule.strength, rule.strength_mask, entry->strength_flags, entry->strength_mask);
      if (*p != '+') break;
      ++p;
    }
    if (known) apply_rule(list, operation, rule);
  }
  return ok;
}

int compare_by_id(const void* const* a, const void* const* b) {
  const std::uint32_t x = static_cast<const SSL_CIPHER*>(*a)->id;
  const std::uint32_t y = static_cast<const SSL_CIPHER*>(*b)->id;
  return (x > y) - (x < y);
}

// Frees the build's two arrays on every way out.
struct BuildArrays {
  Node* nodes = nullptr;
  const SSL_CIPHER** names = nullptr;
  ~BuildArrays() {
    CRYPTO_free(nodes);
    CRYPTO_free(static_cast<void*>(names));
  }
};

// Builds the list and its by-id copy without touching the caller's stacks.
[[nodiscard]] bool build_lists(SSL_NUM_CIPHERS_FN num_ciphers, SSL_GET_CIPHER_FN get_cipher,
                               const char* rules, SSL_CIPHER_STACK** out_list, SSL_CIPHER_STACK** out_by_id) {
  std::uint32_t mask128 = 0;
  std::uint32_t mask256 = 0;
  ssl_suite_disabled_masks(&mask128, &mask256);

  const int offered = num_ciphers();
  BuildArrays arrays;
  arrays.nodes = static_cast<Node*>(KV_ALLOC(static_cast<int>(sizeof(Node)) * (offered > 0 ? offered : 1)));
  if (arrays.nodes == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
    return false;
  }
  SuiteList list{.nodes = arrays.nodes};
  int collected = 0;
  for (int i = 0; i < offered; ++i) {
    const SSL_CIPHER* suite = get_cipher(static_cast<unsigned int>(i));
    if (suite == nullptr || suite->valid == 0) continue;
    if ((suite->algorithms & (suite->alg_bits == 256 ? mask256 : mask128)) != 0) continue;
    arrays.nodes[collected] = Node{.suite = suite, .prev = kNone, .next = kNone, .active = false};
    list.append(collected);
    ++collected;
  }

  arrays.names = static_cast<const SSL_CIPHER**>(
      KV_ALLOC(static_cast<int>(sizeof(const SSL_CIPHER*)) * (collected + kKeywordCount + 1)));
  if (arrays.names == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
    return false;
  }
  NameTable names{.entries = arrays.names};
  for (int i = list.head; i != kNone; i = list.nodes[i].next)
    names.entries[names.count++] = list.nodes[i].suite;
  const std::uint32_t disabled = mask128 & mask256;
  for (const SSL_CIPHER& entry : kKeywords) {
    if (keyword_known(entry, disabled)) names.entries[names.count++] = &entry;
  }
  names.entries[names.count] = nullptr;

  const char* rest = rules;
  if (std::strncmp(rules, "DEFAULT", 7) == 0) {
    if (!process_rules(kSslDefaultCipherRules, list, names)) return false;
    rest = rules + 7;
    if (*rest == ':') ++rest;
  }
  if (*rest != '\0' && !process_rules(rest, list, names)) return false;

  SSL_CIPHER_STACK* result = SSL_CIPHER_STACK::make();
  if (result == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
    return false;
  }
  for (int i = list.head; i != kNone; i = list.nodes[i].next) {
    if (!list.nodes[i].active) continue;
    // The stack holds untyped pointers; the suites stay constant.
    if (PTR_STACK_push(result->raw(), const_cast<SSL_CIPHER*>(list.nodes[i].suite)) == 0) {
      SSL_CIPHER_STACK::free(result);
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
      return false;
    }
  }
  SSL_CIPHER_STACK* by_id = SSL_CIPHER_STACK::from(PTR_STACK_copy(result->raw()));
  if (by_id == nullptr) {
    SSL_CIPHER_STACK::free(result);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
    return false;
  }
  PTR_STACK_set_compare(by_id->raw(), compare_by_id);
  PTR_STACK_sort(by_id->raw());
  *out_list = result;
  *out_by_id = by_id;
  return true;
}

void install(SSL_CIPHER_STACK** list, SSL_CIPHER_STACK** list_by_id, SSL_CIPHER_STACK* new_list,
             SSL_CIPHER_STACK* new_by_id) {
  ssl_cipher_list_free(*list);
  *list = new_list;
  if (list_by_id != nullptr) {
    ssl_cipher_list_free(*list_by_id);
    *list_by_id = new_by_id;
  } else {
    ssl_cipher_list_free(new_by_id);
  }
}

}  // namespace

void ssl_cipher_list_free(SSL_CIPHER_STACK* list) { SSL_CIPHER_STACK::free(list); }

SSL_CIPHER_STACK* ssl_create_cipher_list(SSL_NUM_CIPHERS_FN num_ciphers, SSL_GET_CIPHER_FN get_cipher,
                                         SSL_CIPHER_STACK** list, SSL_CIPHER_STACK** list_by_id,
                                         const char* rules) {
  if (num_ciphers == nullptr || get_cipher == nullptr || list == nullptr || rules == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  SSL_CIPHER_STACK* new_list = nullptr;
  SSL_CIPHER_STACK* new_by_id = nullptr;
  if (!build_lists(num_ciphers, get_cipher, rules, &new_list, &new_by_id)) return nullptr;
  install(list, list_by_id, new_list, new_by_id);
  return new_list;
}

int ssl_set_cipher_rules(SSL_NUM_CIPHERS_FN num_ciphers, SSL_GET_CIPHER_FN get_cipher,
                         SSL_CIPHER_STACK** list, SSL_CIPHER_STACK** list_by_id, const char* rules) {
  if (num_ciphers == nullptr || get_cipher == nullptr || list == nullptr || rules == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_SET_CIPHER_RULES, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  SSL_CIPHER_STACK* new_list = nullptr;
  SSL_CIPHER_STACK* new_by_id = nullptr;
  if (!build_lists(num_ciphers, get_cipher, rules, &new_list, &new_by_id)) return 0;
  if (new_list->count() == 0) {
    ssl_cipher_list_free(new_list);
    ssl_cipher_list_free(new_by_id);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_SET_CIPHER_RULES, SSL_R_NO_CIPHER_MATCH);
    return 0;
  }
  install(list, list_by_id, new_list, new_by_id);
  return 1;
}
