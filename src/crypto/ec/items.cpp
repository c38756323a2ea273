// The DER forms of groups and keys:
//   ECPKParameters ::= CHOICE { namedCurve OBJECT IDENTIFIER, ecParameters ECParameters,
//                               implicitlyCA NULL }
//   ECParameters ::= SEQUENCE { version INTEGER (1), fieldID FieldID, curve Curve,
//                               base OCTET STRING, order INTEGER, cofactor INTEGER OPTIONAL }
//   FieldID ::= SEQUENCE { fieldType OBJECT IDENTIFIER, parameters ANY }: an INTEGER p for
//     prime-field, Characteristic-two ::= SEQUENCE { m INTEGER, basis OBJECT IDENTIFIER,
//     parameters ANY } for characteristic-two-field (NULL, INTEGER k or Pentanomial)
//   Curve ::= SEQUENCE { a OCTET STRING, b OCTET STRING, seed BIT STRING OPTIONAL }
//   ECPrivateKey ::= SEQUENCE { version INTEGER (1), privateKey OCTET STRING,
//                               parameters [0] ECPKParameters OPTIONAL,
//                               publicKey [1] BIT STRING OPTIONAL }
// Decoded groups and points are checked as any input from outside: fields of more than 661
// bits, bad bases and points off the curve are refused.
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/builders.h"
#include "crypto/bn/fields.h"
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"
#include "crypto/objects/objects.h"

namespace {

using kv::asn1::explicit_tag;
using kv::asn1::field;
using kv::asn1::optional;

// Converts curve groups and EC keys to and from DER, and public keys to and from bare point
// octets. The structs mirror the ASN.1 types, and the tables and items below them tell the generic
// encoder and decoder where each field lies. Encoding fills such a struct from an EC_GROUP or
// EC_KEY, writes it out and frees it; decoding builds the struct first, then checks its values
// while making the group or key. Private keys reuse the group conversions for their optional
// parameters, so a change to group checks also affects key decoding. A group must exist before a
// point or private value can be read.
constexpr int kMaxFieldBits = 661;
// The basis numbers have to agree with the object table, because decoded identifiers are turned
// into numbers and compared with them. This first one is recognised only so that it can be refused
// as not implemented.
constexpr int NID_X9_62_onBasis = 681;
constexpr int NID_X9_62_tpBasis = 682;
constexpr int NID_X9_62_ppBasis = 683;

// Holds plain numbers and owns nothing, which lets set_fieldid build one on the stack without
// item_new or item_free.
struct X9_62_PENTANOMIAL {
  long k1;
  long k2;
  long k3;
};

// What p holds depends on type: an INTEGER for the trinomial basis, a SEQUENCE with an encoded
// X9_62_PENTANOMIAL for the pentanomial one. Check the tag of p before reading its value.
struct X9_62_CHARACTERISTIC_TWO {
  long m;
  ASN1_OBJECT* type;
  ASN1_TYPE* p;
};

// The fieldType decides how parameters is read: the prime itself as an INTEGER, or a SEQUENCE
// holding an encoded X9_62_CHARACTERISTIC_TWO.
struct X9_62_FIELDID {
  ASN1_OBJECT* fieldType;
  ASN1_TYPE* parameters;
};

// When written, a and b are padded to the full field length, so both have the same size. A null
// seed means the field is left out.
struct X9_62_CURVE {
  ASN1_OCTET_STRING* a;
  ASN1_OCTET_STRING* b;
  ASN1_BIT_STRING* seed;
};

// A null cofactor means it was absent in the input, or that the group being written has a cofactor
// of zero.
struct ECPARAMETERS {
  long version;
  X9_62_FIELDID* fieldID;
  X9_62_CURVE* curve;
  ASN1_OCTET_STRING* base;
  ASN1_INTEGER* order;
  ASN1_INTEGER* cofactor;
};

// Only the union member picked by type may be touched. A type of -1 marks a record with no live
// member, as group2pkparameters sets before freeing a half-built one.
struct ECPKPARAMETERS {
  int type;  // 0 named curve, 1 explicit parameters, 2 implicitly CA
  union {
    ASN1_OBJECT* named_curve;
    ECPARAMETERS* parameters;
    ASN1_NULL* implicitlyCA;
  } value;
};

// Null parameters mean the encoding names no curve; d2i_ECPrivateKey then needs a group already
// present in the caller's key.
struct EC_PRIVATEKEY {
  long version;
  ASN1_OCTET_STRING* privateKey;
  ECPKPARAMETERS* parameters;
  ASN1_BIT_STRING* publicKey;
};

}  // namespace

// The tables below take the addresses of items defined after them, so the items are declared
// first. The extern also matters for linkage: a constexpr object at namespace scope would
// otherwise be private to this source file.
extern const ASN1_ITEM X9_62_PENTANOMIAL_ITEM;
extern const ASN1_ITEM X9_62_CHARACTERISTIC_TWO_ITEM;
extern const ASN1_ITEM X9_62_FIELDID_ITEM;
extern const ASN1_ITEM X9_62_CURVE_ITEM;
extern const ASN1_ITEM ECPARAMETERS_ITEM;
extern const ASN1_ITEM ECPKPARAMETERS_ITEM;
extern const ASN1_ITEM EC_PRIVATEKEY_ITEM;

namespace {

// In these tables the order of the entries is the order of the fields in the DER, while offsetof
// ties each entry to its struct member. Reordering a struct is harmless; reordering a table
// changes the encoding.
constexpr ASN1_TEMPLATE kPentanomialFields[] = {
    field(offsetof(X9_62_PENTANOMIAL, k1), "k1", &LONG_ITEM),
    field(offsetof(X9_62_PENTANOMIAL, k2), "k2", &LONG_ITEM),
    field(offsetof(X9_62_PENTANOMIAL, k3), "k3", &LONG_ITEM),
};
constexpr ASN1_TEMPLATE kCharTwoFields[] = {
    field(offsetof(X9_62_CHARACTERISTIC_TWO, m), "m", &LONG_ITEM),
    field(offsetof(X9_62_CHARACTERISTIC_TWO, type), "type", &ASN1_OBJECT_ITEM),
    field(offsetof(X9_62_CHARACTERISTIC_TWO, p), "p", &ASN1_ANY_ITEM),
};
constexpr ASN1_TEMPLATE kFieldIdFields[] = {
    field(offsetof(X9_62_FIELDID, fieldType), "fieldType", &ASN1_OBJECT_ITEM),
    field(offsetof(X9_62_FIELDID, parameters), "parameters", &ASN1_ANY_ITEM),
};
constexpr ASN1_TEMPLATE kCurveFields[] = {
    field(offsetof(X9_62_CURVE, a), "a", &ASN1_OCTET_STRING_ITEM),
    field(offsetof(X9_62_CURVE, b), "b", &ASN1_OCTET_STRING_ITEM),
    optional(field(offsetof(X9_62_CURVE, seed), "seed", &ASN1_BIT_STRING_ITEM)),
};
// The nested items are referred to by address, so a whole parameter set is decoded or freed
// through this one table.
constexpr ASN1_TEMPLATE kParametersFields[] = {
    field(offsetof(ECPARAMETERS, version), "version", &LONG_ITEM),
    field(offsetof(ECPARAMETERS, fieldID), "fieldID", &X9_62_FIELDID_ITEM),
    field(offsetof(ECPARAMETERS, curve), "curve", &X9_62_CURVE_ITEM),
    field(offsetof(ECPARAMETERS, base), "base", &ASN1_OCTET_STRING_ITEM),
    field(offsetof(ECPARAMETERS, order), "order", &ASN1_INTEGER_ITEM),
    optional(field(offsetof(ECPARAMETERS, cofactor), "cofactor", &ASN1_INTEGER_ITEM)),
};
// The position of an entry is the value of type: 0, 1 or 2. All three share one offset because
// they are members of the same union, so the order here must match the tests in
// pkparameters2group.
constexpr ASN1_TEMPLATE kPkParametersChoices[] = {
    field(offsetof(ECPKPARAMETERS, value), "value.named_curve", &ASN1_OBJECT_ITEM),
    field(offsetof(ECPKPARAMETERS, value), "value.parameters", &ECPARAMETERS_ITEM),
    field(offsetof(ECPKPARAMETERS, value), "value.implicitlyCA", &ASN1_NULL_ITEM),
};
// The two optional fields are told apart by their explicit tags, 0 and 1, so either can be missing
// without the other being misread.
constexpr ASN1_TEMPLATE kPrivateKeyFields[] = {
    field(offsetof(EC_PRIVATEKEY, version), "version", &LONG_ITEM),
    field(offsetof(EC_PRIVATEKEY, privateKey), "privateKey", &ASN1_OCTET_STRING_ITEM),
    explicit_tag(0, optional(field(offsetof(EC_PRIVATEKEY, parameters), "parameters", &ECPKPARAMETERS_ITEM))),
    explicit_tag(1, optional(field(offsetof(EC_PRIVATEKEY, publicKey), "publicKey", &ASN1_BIT_STRING_ITEM))),
};

}  // namespace

constexpr ASN1_ITEM X9_62_PENTANOMIAL_ITEM =
    kv::asn1::sequence(kPentanomialFields, sizeof(X9_62_PENTANOMIAL), "X9_62_PENTANOMIAL");
constexpr ASN1_ITEM X9_62_CHARACTERISTIC_TWO_ITEM =
    kv::asn1::sequence(kCharTwoFields, sizeof(X9_62_CHARACTERISTIC_TWO), "X9_62_CHARACTERISTIC_TWO");
constexpr ASN1_ITEM X9_62_FIELDID_ITEM =
    kv::asn1::sequence(kFieldIdFields, sizeof(X9_62_FIELDID), "X9_62_FIELDID");
constexpr ASN1_ITEM X9_62_CURVE_ITEM = kv::asn1::sequence(kCurveFields, sizeof(X9_62_CURVE), "X9_62_CURVE");
constexpr ASN1_ITEM ECPARAMETERS_ITEM =
    kv::asn1::sequence(kParametersFields, sizeof(ECPARAMETERS), "ECPARAMETERS");
// A choice also needs the offset of type, the selector that says which entry of the table applies.
constexpr ASN1_ITEM ECPKPARAMETERS_ITEM = kv::asn1::choice(
    kPkParametersChoices, offsetof(ECPKPARAMETERS, type), sizeof(ECPKPARAMETERS), "ECPKPARAMETERS");
constexpr ASN1_ITEM EC_PRIVATEKEY_ITEM =
    kv::asn1::sequence(kPrivateKeyFields, sizeof(EC_PRIVATEKEY), "EC_PRIVATEKEY");

namespace {

// These four wrappers keep the casts to and from ASN1_VALUE in one place. The compiler cannot
// check that T and the item describe the same struct, so each caller must pair them correctly.
template <typename T>
T* item_new(const ASN1_ITEM& item) {
  return reinterpret_cast<T*>(ASN1_item_new(&item));
}
template <typename T>
void item_free(T* value, const ASN1_ITEM& item) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), &item);
}
// Passing null as the target makes each decode yield a fresh record, which the caller frees with
// item_free and the same item.
template <typename T>
T* item_d2i(const unsigned char** cursor, long length, const ASN1_ITEM& item) {
  return reinterpret_cast<T*>(ASN1_item_d2i(nullptr, cursor, length, &item));
}
template <typename T>
int item_i2d(T* value, unsigned char** cursor, const ASN1_ITEM& item) {
  return ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(value), cursor, &item);
}

// The cast is needed because the structs hold non-const pointers. The object belongs to the object
// table and must not be modified through them.
ASN1_OBJECT* object_of(int nid) { return const_cast<ASN1_OBJECT*>(OBJ_nid2obj(nid)); }

// Puts the DER of an item into an ANY as its SEQUENCE (or other) content.
bool any_of_item(ASN1_TYPE* any, void* value, const ASN1_ITEM& item) {
  // Starting from null makes the encoder allocate the buffer, which is why it is freed here once
  // its bytes have been copied.
  unsigned char* der = nullptr;
  const int length = item_i2d(value, &der, item);
  if (length <= 0) return false;
  // The string keeps the complete encoding, header included, and the tag is fixed. Only items that
  // themselves encode as a SEQUENCE may be passed, as both callers do.
  ASN1_STRING* string = ASN1_STRING_type_new(ASN1_TAG_SEQUENCE);
  const bool ok = string != nullptr && ASN1_STRING_set(string, der, length) == 1;
  CRYPTO_free(der);
  if (!ok) {
    ASN1_STRING_free(string);
    return false;
  }
  // From here the ANY owns the string, so it is not freed on this path.
  ASN1_TYPE_set(any, ASN1_TAG_SEQUENCE, string);
  return true;
}

// The item an ANY of type SEQUENCE holds, decoded in full; null otherwise.
template <typename T>
T* item_of_any(const ASN1_TYPE* any, const ASN1_ITEM& item) {
  // The tag is tested before the string is touched, because the value is a union whose meaning
  // depends on it.
  if (any == nullptr || any->type != ASN1_TAG_SEQUENCE || any->value.string == nullptr) return nullptr;
  const unsigned char* cursor = any->value.string->data;
  T* value = item_d2i<T>(&cursor, any->value.string->length, item);
  // Octets left after the inner structure are refused: if the ANY holds 10 and the decoder stops
  // after 8, the record is freed and the result is null.
  if (value != nullptr && cursor != any->value.string->data + any->value.string->length) {
    item_free(value, item);
    return nullptr;
  }
  return value;
}

// Writes a number big-endian, filled with zeros on the left to exactly length octets. The value 5
// with a length of 32 gives 31 zero octets and then 0x05. The result is null if the number needs
// more than length octets.
ASN1_OCTET_STRING* padded_octets(const BIGNUM* v, size_t length) {
  // The size is (661 + 7) / 8 + 1 = 84 octets, enough for any allowed field element and for an
  // order one bit longer than the field. Zero filling supplies the padding.
  unsigned char buf[(kMaxFieldBits + 7) / 8 + 1] = {};
  const size_t n = static_cast<size_t>(BN_num_bytes(v));
  // This must come before the copy: with n above length the unsigned subtraction below would wrap,
  // and with length above 84 the write would leave the buffer.
  if (n > length || length > sizeof buf) return nullptr;
  BN_bn2bin(v, buf + length - n);
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  if (s != nullptr && ASN1_STRING_set(s, buf, static_cast<int>(length)) == 0) {
    ASN1_OCTET_STRING_free(s);
    return nullptr;
  }
  return s;
}

// Fills the field identifier from the group's method: a prime goes in directly as an INTEGER,
// while a binary field is built as its own structure and then stored as encoded bytes. The caller
// keeps ownership of id, on failure too.
bool set_fieldid(const EC_GROUP* group, X9_62_FIELDID* id, BN_CTX* ctx) {
  constexpr int f = EC_F_EC_ASN1_GROUP2FIELDID;
  const int field_type = EC_METHOD_get_field_type(group->meth);
  id->fieldType = object_of(field_type);
  if (id->parameters == nullptr) id->parameters = ASN1_TYPE_new();
  if (id->parameters == nullptr) return false;
  if (field_type == NID_X9_62_prime_field) {
    BnFrame frame(ctx);
    BIGNUM* p = BN_CTX_get(ctx);
    if (p == nullptr || EC_GROUP_get_curve_GFp(group, p, nullptr, nullptr, ctx) == 0) return false;
    ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(p, nullptr);
    if (integer == nullptr) {
      KV_EC_ERR(f, ERR_R_ASN1_LIB);
      return false;
    }
    // The ANY takes over the integer, so there is no matching free.
    ASN1_TYPE_set(id->parameters, ASN1_TAG_INTEGER, integer);
    return true;
  }
  auto* two = item_new<X9_62_CHARACTERISTIC_TWO>(X9_62_CHARACTERISTIC_TWO_ITEM);
  if (two == nullptr) return false;
  bool ok = true;
  // The poly array lists the exponents of the reduction polynomial from the highest down, ending
  // with 0 for the constant term, so its first entry is the degree.
  two->m = group->poly[0];
  if (two->p == nullptr) two->p = ASN1_TYPE_new();
  ok = two->p != nullptr;
  // A zero in the third place means only one middle term. For x^233 + x^74 + 1 the array starts
  // 233, 74, 0, so m is 233 and the INTEGER is 74.
  if (ok && group->poly[2] == 0) {
    two->type = object_of(NID_X9_62_tpBasis);
    ASN1_INTEGER* k = ASN1_INTEGER_new();
    ok = k != nullptr && ASN1_INTEGER_set(k, group->poly[1]) == 1;
    if (ok) {
      ASN1_TYPE_set(two->p, ASN1_TAG_INTEGER, k);
    } else {
      // Until ASN1_TYPE_set has taken it, the integer still belongs to this function.
      ASN1_INTEGER_free(k);
    }
  } else if (ok) {
    two->type = object_of(NID_X9_62_ppBasis);
    X9_62_PENTANOMIAL penta{group->poly[1], group->poly[2], group->poly[3]};
    ok = any_of_item(two->p, &penta, X9_62_PENTANOMIAL_ITEM);
  }
  // The outer ANY receives encoded bytes and not a pointer to two, so two can be freed straight
  // afterwards whether or not this worked.
  ok = ok && any_of_item(id->parameters, two, X9_62_CHARACTERISTIC_TWO_ITEM);
  item_free(two, X9_62_CHARACTERISTIC_TWO_ITEM);
  if (!ok) KV_EC_ERR(f, ERR_R_ASN1_LIB);
  return ok;
}

// Builds the explicit description of a group. Each stage runs only while ok holds, so the first
// failure skips the rest and the single exit at the end frees the partly filled record. The caller
// frees the result with item_free.
ECPARAMETERS* group2parameters(const EC_GROUP* group, BN_CTX* ctx) {
  constexpr int f = EC_F_EC_ASN1_GROUP2PARAMETERS;
  auto* params = item_new<ECPARAMETERS>(ECPARAMETERS_ITEM);
  if (params == nullptr) return nullptr;
  params->version = 1;
  const EC_POINT* gen = EC_GROUP_get0_generator(group);
  // Without a generator and a nonzero order there is nothing valid to write for base and order, so
  // such a group is refused up front.
  bool ok = gen != nullptr && !BN_is_zero(&group->order);
  if (!ok) KV_EC_ERR(f, EC_R_UNDEFINED_GENERATOR);
  if (ok && params->fieldID == nullptr) params->fieldID = item_new<X9_62_FIELDID>(X9_62_FIELDID_ITEM);
  ok = ok && params->fieldID != nullptr && set_fieldid(group, params->fieldID, ctx);
  if (ok) {
    BnFrame frame(ctx);
    BIGNUM* a = BN_CTX_get(ctx);
    BIGNUM* b = BN_CTX_get(ctx);
    // Rounds the field degree up to whole octets: 256 bits give 32, and 571 bits give (571 + 7) /
    // 8 = 72.
    const size_t length = static_cast<size_t>((EC_GROUP_get_degree(group) + 7) / 8);
    if (params->curve == nullptr) params->curve = item_new<X9_62_CURVE>(X9_62_CURVE_ITEM);
    // Testing b alone covers a as well, because once BN_CTX_get has failed, later calls in the
    // same frame fail too.
    ok = b != nullptr && group->meth->group_get_curve(group, nullptr, a, b, ctx) == 1 &&
         params->curve != nullptr;
    if (ok) {
      // Any strings that came with the new record are released before their pointers are
      // overwritten.
      ASN1_OCTET_STRING_free(params->curve->a);
      ASN1_OCTET_STRING_free(params->curve->b);
      params->curve->a = padded_octets(a, length);
      params->curve->b = padded_octets(b, length);
      ok = params->curve->a != nullptr && params->curve->b != nullptr;
    }
    if (ok && group->seed != nullptr) {
      params->curve->seed = ASN1_BIT_STRING_new();
      ok = params->curve->seed != nullptr &&
           ASN1_STRING_set(params->curve->seed, group->seed, static_cast<int>(group->seed_len)) == 1;
      // The low three flag bits count the unused bits of a BIT STRING. Setting them to 0 and
      // marking the count as given stops the encoder from working it out from trailing zero bits,
      // so a seed ending in 0x10 keeps all eight bits of its last octet.
      if (ok) params->curve->seed->flags = (params->curve->seed->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
    }
  }
  if (ok) {
    // The first call, with no buffer, only asks for the length; the second writes the point and
    // must report the same length. Zero from the first call counts as failure.
    const size_t length = EC_POINT_point2oct(group, gen, group->asn1_form, nullptr, 0, ctx);
    unsigned char* buf = length != 0 ? static_cast<unsigned char*>(KV_ALLOC(length)) : nullptr;
    ok = buf != nullptr && EC_POINT_point2oct(group, gen, group->asn1_form, buf, length, ctx) == length &&
         ASN1_STRING_set(params->base, buf, static_cast<int>(length)) == 1;
    CRYPTO_free(buf);
  }
  if (ok) {
    ASN1_INTEGER_free(params->order);
    params->order = BN_to_ASN1_INTEGER(&group->order, nullptr);
    ok = params->order != nullptr;
    // A zero cofactor stands for an unknown one, and the optional field is then left out.
    if (ok && !BN_is_zero(&group->cofactor)) {
      params->cofactor = BN_to_ASN1_INTEGER(&group->cofactor, nullptr);
      ok = params->cofactor != nullptr;
    }
  }
  if (!ok) {
    item_free(params, ECPARAMETERS_ITEM);
    return nullptr;
  }
  return params;
}

// Chooses between the two written forms. The short named form needs the flag, a curve number and a
// known object for it; if one of these is missing, the parameters are spelled out in full.
ECPKPARAMETERS* group2pkparameters(const EC_GROUP* group) {
  auto* pk = item_new<ECPKPARAMETERS>(ECPKPARAMETERS_ITEM);
  if (pk == nullptr) return nullptr;
  if ((group->asn1_flag & EC_FLAG_NAMED_CURVE) != 0 && group->curve_name != 0 &&
      OBJ_nid2obj(group->curve_name) != nullptr) {
    pk->type = 0;
    pk->value.named_curve = object_of(group->curve_name);
    return pk;
  }
  EcCtx scope(nullptr);
  pk->type = 1;
  pk->value.parameters = scope.get() != nullptr ? group2parameters(group, scope.get()) : nullptr;
  if (pk->value.parameters == nullptr) {
    // No union member is live at this point, so the selector is reset to keep the free routine
    // from following one.
    pk->type = -1;
    item_free(pk, ECPKPARAMETERS_ITEM);
    KV_EC_ERR(EC_F_EC_ASN1_GROUP2PKPARAMETERS, EC_R_GROUP2PKPARAMETERS_FAILURE);
    return nullptr;
  }
  return pk;
}

// A big number from an ASN.1 INTEGER or octets; null on failure.
BIGNUM* number_of(const ASN1_STRING* s, bool integer) {
  if (s == nullptr) return nullptr;
  // An INTEGER carries a sign, so callers test for negative results; plain octets are read as an
  // unsigned value and cannot give one.
  if (integer) return ASN1_INTEGER_to_BN(s, nullptr);
  return BN_bin2bn(s->data, s->length, nullptr);
}

// Frees its numbers when it goes out of scope, so the many early returns in parameters2group need
// no cleanup of their own. Slots not yet filled stay null.
struct Numbers {
  BIGNUM* v[6] = {};
  ~Numbers() {
    for (BIGNUM* n : v) BN_free(n);
  }
};

// Turns explicit parameters into a group in a fixed order: presence of the fields, the field with
// its curve, the seed, then base, order and cofactor. The later steps need the group from the
// earlier ones, since a point can only be decoded on a curve. Returns a group the caller owns, or
// null with an error queued.
EC_GROUP* parameters2group(const ECPARAMETERS* params) {
  constexpr int f = EC_F_EC_ASN1_PARAMETERS2GROUP;
  if (params->fieldID == nullptr || params->fieldID->fieldType == nullptr || params->curve == nullptr ||
      params->curve->a == nullptr || params->curve->b == nullptr || params->base == nullptr ||
      params->order == nullptr) {
    KV_EC_ERR(f, EC_R_ASN1_ERROR);
    return nullptr;
  }
  Numbers n;  // p, a, b, order, cofactor
  // A reference into the first slot, so that whichever branch assigns p, the destructor of n frees
  // it.
  BIGNUM*& p = n.v[0];
  n.v[1] = number_of(params->curve->a, false);
  n.v[2] = number_of(params->curve->b, false);
  if (n.v[1] == nullptr || n.v[2] == nullptr) {
    KV_EC_ERR(f, ERR_R_BN_LIB);
    return nullptr;
  }
  EC_GROUP* group = nullptr;
  const int field_type = OBJ_obj2nid(params->fieldID->fieldType);
  const ASN1_TYPE* fp = params->fieldID->parameters;
  if (field_type == NID_X9_62_prime_field) {
    // The tag test comes before the string is read, and the sign and zero tests only after the
    // conversion has succeeded.
    if (fp == nullptr || fp->type != ASN1_TAG_INTEGER || (p = number_of(fp->value.string, true)) == nullptr ||
        BN_is_negative(p) || BN_is_zero(p)) {
      KV_EC_ERR(f, EC_R_ASN1_ERROR);
      return nullptr;
    }
    // The size is limited before the curve is created, so an oversized prime never reaches the
    // field arithmetic.
    if (BN_num_bits(p) > kMaxFieldBits) {
      KV_EC_ERR(f, EC_R_FIELD_TOO_LARGE);
      return nullptr;
    }
    group = EC_GROUP_new_curve_GFp(p, n.v[1], n.v[2], nullptr);
  } else if (field_type == NID_X9_62_characteristic_two_field) {
    auto* two = item_of_any<X9_62_CHARACTERISTIC_TWO>(fp, X9_62_CHARACTERISTIC_TWO_ITEM);
    if (two == nullptr || two->type == nullptr) {
      item_free(two, X9_62_CHARACTERISTIC_TWO_ITEM);
      KV_EC_ERR(f, EC_R_ASN1_ERROR);
      return nullptr;
    }
    const long m = two->m;
    int reason = 0;
    // Entries that stay 0 mean no such term; the loop that builds the polynomial skips them.
    long k[3] = {0, 0, 0};
    const int basis = OBJ_obj2nid(two->type);
    // The bound on m comes first: every exponent accepted below is smaller than m, so they also
    // fit the casts to int.
    if (m <= 0 || m > kMaxFieldBits) {
      reason = EC_R_FIELD_TOO_LARGE;
    } else if (basis == NID_X9_62_tpBasis) {
      if (two->p == nullptr || two->p->type != ASN1_TAG_INTEGER) {
        reason = EC_R_ASN1_ERROR;
      } else {
        k[0] = ASN1_INTEGER_get(two->p->value.string);
        // The middle term must lie strictly between the constant term and the leading one. With m
        // = 233, 74 passes, while 0 and 233 are refused.
        if (!(m > k[0] && k[0] > 0)) reason = EC_R_INVALID_TRINOMIAL_BASIS;
      }
    } else if (basis == NID_X9_62_ppBasis) {
      auto* penta = item_of_any<X9_62_PENTANOMIAL>(two->p, X9_62_PENTANOMIAL_ITEM);
      if (penta == nullptr) {
        reason = EC_R_ASN1_ERROR;
      } else {
        k[0] = penta->k1;
        k[1] = penta->k2;
        k[2] = penta->k3;
        if (!(m > k[0] && k[0] > k[1] && k[1] > k[2] && k[2] > 0)) reason = EC_R_INVALID_PENTANOMIAL_BASIS;
        item_free(penta, X9_62_PENTANOMIAL_ITEM);
      }
    } else if (basis == NID_X9_62_onBasis) {
      reason = EC_R_NOT_IMPLEMENTED;
    } else {
      reason = EC_R_ASN1_ERROR;
    }
    // Reasons are collected and reported only after this point, so the decoded structure is freed
    // once for all outcomes.
    item_free(two, X9_62_CHARACTERISTIC_TWO_ITEM);
    if (reason != 0) {
      KV_EC_ERR(f, reason);
      return nullptr;
    }
    p = BN_new();
    // The polynomial is stored as a number with one bit per exponent. For m = 233 and a middle
    // term of 74, bits 233, 74 and 0 are set.
    bool ok = p != nullptr && BN_set_bit(p, static_cast<int>(m)) == 1 && BN_set_bit(p, 0) == 1;
    for (long e : k) ok = ok && (e == 0 || BN_set_bit(p, static_cast<int>(e)) == 1);
    if (!ok) {
      KV_EC_ERR(f, ERR_R_BN_LIB);
      return nullptr;
    }
    group = EC_GROUP_new_curve_GF2m(p, n.v[1], n.v[2], nullptr);
  } else {
    KV_EC_ERR(f, EC_R_INVALID_FIELD);
    return nullptr;
  }
  if (group == nullptr) {
    KV_EC_ERR(f, ERR_R_EC_LIB);
    return nullptr;
  }
  // An empty seed is treated as absent. From here on, group exists and has to be freed on each
  // failing path.
  if (params->curve->seed != nullptr && params->curve->seed->length > 0 &&
      EC_GROUP_set_seed(group, params->curve->seed->data, static_cast<size_t>(params->curve->seed->length)) ==
          0) {
    EC_GROUP_free(group);
    KV_EC_ERR(f, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  EC_POINT* gen = EC_POINT_new(group);
  n.v[3] = number_of(params->order, true);
  n.v[4] = params->cofactor != nullptr ? number_of(params->cofactor, true) : nullptr;
  // A missing cofactor is allowed, but one that is present and cannot be converted is an error.
  bool ok = gen != nullptr && n.v[3] != nullptr && (params->cofactor == nullptr || n.v[4] != nullptr);
  // The order may be one bit longer than the field, 662 bits at most, because the number of points
  // on a curve can slightly exceed the field size.
  if (ok && (BN_is_negative(n.v[3]) || BN_is_zero(n.v[3]) || BN_num_bits(n.v[3]) > kMaxFieldBits + 1 ||
             (n.v[4] != nullptr && BN_is_negative(n.v[4])))) {
    KV_EC_ERR(f, EC_R_INVALID_GROUP_ORDER);
    ok = false;
  } else if (ok && EC_POINT_oct2point(group, gen, params->base->data,
                                      static_cast<size_t>(params->base->length), nullptr) == 0) {
    KV_EC_ERR(f, ERR_R_EC_LIB);
    ok = false;
  } else if (ok && EC_POINT_is_at_infinity(group, gen) == 1) {
    // A base at infinity generates nothing: every key on it would be the point at infinity.
    KV_EC_ERR(f, EC_R_POINT_AT_INFINITY);
    ok = false;
  } else if (ok && EC_GROUP_set_generator(group, gen, n.v[3], n.v[4]) == 0) {
    KV_EC_ERR(f, ERR_R_EC_LIB);
    ok = false;
  }
  if (ok) {
    // The first octet of the base gives the point form, with its lowest bit carrying a y bit in
    // the compressed and hybrid forms. Clearing it turns 0x03 into 2 and leaves 0x04 as 4. The
    // read cannot run past the end because the base has just been decoded.
    const int form = params->base->data[0] & ~1;
    EC_GROUP_set_point_conversion_form(group, static_cast<point_conversion_form_t>(form == 0 ? 4 : form));
  }
  // The local point is released on success as well, since the group keeps its own copy of the
  // generator.
  EC_POINT_free(gen);
  if (!ok) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}

// The selector is tested before the union is read. Errors are queued on top of those from the
// inner call, so the first entry stays the most specific one.
EC_GROUP* pkparameters2group(const ECPKPARAMETERS* pk) {
  constexpr int f = EC_F_EC_ASN1_PKPARAMETERS2GROUP;
  if (pk->type == 0) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_obj2nid(pk->value.named_curve));
    if (group == nullptr) {
      KV_EC_ERR(f, EC_R_EC_GROUP_NEW_BY_NAME_FAILURE);
      return nullptr;
    }
    // Marks the group so that group2pkparameters writes it back by name and not as explicit
    // parameters.
    EC_GROUP_set_asn1_flag(group, EC_FLAG_NAMED_CURVE);
    return group;
  }
  if (pk->type == 1) {
    EC_GROUP* group = parameters2group(pk->value.parameters);
    if (group == nullptr) KV_EC_ERR(f, ERR_R_EC_LIB);
    return group;
  }
  // Implicitly CA: the parameters would come from elsewhere, which this library does not do.
  KV_EC_ERR(f, EC_R_NOT_IMPLEMENTED);
  return nullptr;
}

}  // namespace

// Decodes in two steps, DER to record and record to group, and reports a separate error for each.
// The returned group is the same one stored in *out, not a second reference.
EC_GROUP* d2i_ECPKParameters(EC_GROUP** out, const unsigned char** cursor, long length) {
  auto* pk = item_d2i<ECPKPARAMETERS>(cursor, length, ECPKPARAMETERS_ITEM);
  if (pk == nullptr) {
    KV_EC_ERR(EC_F_D2I_ECPKPARAMETERS, EC_R_D2I_ECPKPARAMETERS_FAILURE);
    return nullptr;
  }
  EC_GROUP* group = pkparameters2group(pk);
  item_free(pk, ECPKPARAMETERS_ITEM);
  if (group == nullptr) {
    KV_EC_ERR(EC_F_D2I_ECPKPARAMETERS, EC_R_PKPARAMETERS2GROUP_FAILURE);
    return nullptr;
  }
  if (out != nullptr) {
    // The old group is released only once the new one is complete, so a failure leaves *out
    // untouched. On entry *out must be null or a valid group.
    EC_GROUP_clear_free(*out);
    *out = group;
  }
  return group;
}

// Returns the length of the encoding, or 0 on failure. The cursor is passed straight to the item
// encoder, which follows the usual i2d rules for a null or advancing pointer.
int i2d_ECPKParameters(const EC_GROUP* group, unsigned char** cursor) {
  ECPKPARAMETERS* pk = group2pkparameters(group);
  if (pk == nullptr) {
    KV_EC_ERR(EC_F_I2D_ECPKPARAMETERS, EC_R_GROUP2PKPARAMETERS_FAILURE);
    return 0;
  }
  const int length = item_i2d(pk, cursor, ECPKPARAMETERS_ITEM);
  item_free(pk, ECPKPARAMETERS_ITEM);
  if (length <= 0) {
    KV_EC_ERR(EC_F_I2D_ECPKPARAMETERS, EC_R_I2D_ECPKPARAMETERS_FAILURE);
    return 0;
  }
  return length;
}

// Reads only a group, then places it in the caller's key or in a new one. The group is decoded
// first, so bad input changes nothing in an existing key.
EC_KEY* d2i_ECParameters(EC_KEY** key, const unsigned char** cursor, long length) {
  EC_GROUP* group = d2i_ECPKParameters(nullptr, cursor, length);
  if (group == nullptr) {
    KV_EC_ERR(EC_F_D2I_ECPARAMETERS, ERR_R_EC_LIB);
    return nullptr;
  }
  EC_KEY* out = key != nullptr && *key != nullptr ? *key : EC_KEY_new();
  if (out == nullptr) {
    EC_GROUP_free(group);
    return nullptr;
  }
  EC_GROUP_free(out->group);
  out->group = group;
  // The old public point was made on the replaced group and cannot be used with the new one.
  EC_POINT_free(out->pub_key);
  out->pub_key = nullptr;
  if (key != nullptr) *key = out;
  return out;
}

int i2d_ECParameters(EC_KEY* key, unsigned char** cursor) {
  if (key == nullptr || key->group == nullptr) {
    KV_EC_ERR(EC_F_I2D_ECPARAMETERS, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return i2d_ECPKParameters(key->group, cursor);
}

// Builds or refills a key in dependent steps: group, private value, then public point. The range
// test needs the order from the group, and a missing public point is computed from the private
// value.
EC_KEY* d2i_ECPrivateKey(EC_KEY** key, const unsigned char** cursor, long length) {
  constexpr int f = EC_F_D2I_ECPRIVATEKEY;
  auto* pk = item_d2i<EC_PRIVATEKEY>(cursor, length, EC_PRIVATEKEY_ITEM);
  if (pk == nullptr) {
    KV_EC_ERR(f, ERR_R_EC_LIB);
    return nullptr;
  }
  // A key supplied by the caller is reused, and its group serves when the encoding carries no
  // parameters.
  EC_KEY* out = key != nullptr && *key != nullptr ? *key : EC_KEY_new();
  bool ok = out != nullptr;
  if (ok && pk->parameters != nullptr) {
    EC_GROUP* group = pkparameters2group(pk->parameters);
    ok = group != nullptr;
    if (ok) {
      EC_GROUP_clear_free(out->group);
      out->group = group;
      // Dropped together with the old group, because a point is tied to the group it was made on.
      EC_POINT_clear_free(out->pub_key);
      out->pub_key = nullptr;
    }
  }
  if (ok && out->group == nullptr) {
    KV_EC_ERR(f, EC_R_MISSING_PARAMETERS);
    ok = false;
  }
  if (ok) {
    out->version = static_cast<int>(pk->version);
    BN_free_wiped(out->priv_key);
    out->priv_key = pk->privateKey != nullptr ? number_of(pk->privateKey, false) : nullptr;
    // The value must lie in [1, order). No sign test is needed because number_of reads octets as
    // unsigned. With an order of 7, the values 1 to 6 are accepted.
    if (out->priv_key == nullptr || BN_is_zero(out->priv_key) ||
        BN_ucmp(out->priv_key, &out->group->order) >= 0) {
      KV_EC_ERR(f, EC_R_INVALID_PRIVATE_KEY);
      ok = false;
    }
  }
  if (ok) {
    EC_POINT_clear_free(out->pub_key);
    out->pub_key = EC_POINT_new(out->group);
    ok = out->pub_key != nullptr;
    if (ok && pk->publicKey != nullptr && pk->publicKey->length > 0) {
      // The stored point is read and checked like any point from outside; its form is the
      // key's once it has been read.
      if (EC_POINT_oct2point(out->group, out->pub_key, pk->publicKey->data,
                             static_cast<size_t>(pk->publicKey->length), nullptr) == 0) {
        KV_EC_ERR(f, ERR_R_EC_LIB);
        ok = false;
      } else if (EC_POINT_is_at_infinity(out->group, out->pub_key) == 1) {
        KV_EC_ERR(f, EC_R_POINT_AT_INFINITY);
        ok = false;
      } else {
        // As with the base of a group, clearing the low bit leaves the form: 0x02 and 0x03 both
        // become 2. A key read in compressed form is therefore written back compressed.
        out->conv_form = static_cast<point_conversion_form_t>(pk->publicKey->data[0] & ~1);
      }
    } else if (ok && ec_point_mul_secret(out->group, out->pub_key, out->priv_key, nullptr, nullptr) == 0) {
      KV_EC_ERR(f, ERR_R_EC_LIB);
      ok = false;
    }
  }
  item_free(pk, EC_PRIVATEKEY_ITEM);
  if (!ok) {
    // Only a key allocated in this call is freed; one the caller passed in stays the caller's.
    if (out != nullptr && (key == nullptr || *key != out)) EC_KEY_free(out);
    return nullptr;
  }
  if (key != nullptr) *key = out;
  return out;
}

// Fills a temporary EC_PRIVATEKEY and encodes it, with enc_flag able to leave out the parameters,
// the public key or both. Returns the length, or 0 on failure.
int i2d_ECPrivateKey(EC_KEY* key, unsigned char** cursor) {
  constexpr int f = EC_F_I2D_ECPRIVATEKEY;
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    KV_EC_ERR(f, EC_R_MISSING_PRIVATE_KEY);
    return 0;
  }
  auto* pk = item_new<EC_PRIVATEKEY>(EC_PRIVATEKEY_ITEM);
  if (pk == nullptr) return 0;
  pk->version = key->version;
  // The private value takes the octet length of the order whatever its size: a 256-bit order
  // always gives 32 octets. Leading zeros are kept, so the length tells nothing about the value.
  const size_t order_len = static_cast<size_t>(BN_num_bytes(&key->group->order));
  ASN1_OCTET_STRING_free(pk->privateKey);
  pk->privateKey = padded_octets(key->priv_key, order_len);
  bool ok = pk->privateKey != nullptr;
  if (ok && (key->enc_flag & EC_PKEY_NO_PARAMETERS) == 0) {
    pk->parameters = group2pkparameters(key->group);
    ok = pk->parameters != nullptr;
  }
  if (ok && (key->enc_flag & EC_PKEY_NO_PUBKEY) == 0 && key->pub_key != nullptr) {
    // As with the base, the length is asked for first and the point written second, in the key's
    // own form.
    const size_t length = EC_POINT_point2oct(key->group, key->pub_key, key->conv_form, nullptr, 0, nullptr);
    unsigned char* buf = length != 0 ? static_cast<unsigned char*>(KV_ALLOC(length)) : nullptr;
    pk->publicKey = ASN1_BIT_STRING_new();
    ok = buf != nullptr && pk->publicKey != nullptr &&
         EC_POINT_point2oct(key->group, key->pub_key, key->conv_form, buf, length, nullptr) == length &&
         ASN1_STRING_set(pk->publicKey, buf, static_cast<int>(length)) == 1;
    // Declares zero unused bits, as for the seed; otherwise a point whose last octet ends in zero
    // bits would be encoded with some of them counted as unused.
    if (ok) pk->publicKey->flags = (pk->publicKey->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
    CRYPTO_free(buf);
  }
  const int length = ok ? item_i2d(pk, cursor, EC_PRIVATEKEY_ITEM) : 0;
  // The copy of the private octets is wiped before it is released, on the failing path too.
  if (pk->privateKey != nullptr)
    CRYPTO_wipe(pk->privateKey->data, static_cast<size_t>(pk->privateKey->length));
  item_free(pk, EC_PRIVATEKEY_ITEM);
  if (length <= 0) {
    KV_EC_ERR(f, ERR_R_EC_LIB);
    return 0;
  }
  return length;
}

// Reads a public key from bare point octets with no DER around them. Nothing in the octets names
// the curve, so the caller's key must already hold its group. All length octets are taken as the
// point.
EC_KEY* o2i_ECPublicKey(EC_KEY** key, const unsigned char** cursor, long length) {
  constexpr int f = EC_F_O2I_ECPUBLICKEY;
  if (key == nullptr || *key == nullptr || (*key)->group == nullptr || cursor == nullptr || length < 0) {
    KV_EC_ERR(f, EC_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EC_KEY* out = *key;
  EC_POINT* point = EC_POINT_new(out->group);
  if (point == nullptr) return nullptr;
  // Decoding goes into a separate point, so a failure leaves the key's public point, its form and
  // the cursor as they were.
  if (EC_POINT_oct2point(out->group, point, *cursor, static_cast<size_t>(length), nullptr) == 0) {
    EC_POINT_free(point);
    KV_EC_ERR(f, ERR_R_EC_LIB);
    return nullptr;
  }
  EC_POINT_free(out->pub_key);
  out->pub_key = point;
  if (length > 0) out->conv_form = static_cast<point_conversion_form_t>((*cursor)[0] & ~1);
  // The one-octet encoding of the point at infinity starts with 0, which is no usable form, so the
  // uncompressed form is used instead.
  if (out->conv_form == 0) out->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  *cursor += length;
  return out;
}

// Writes the public point as bare octets and returns their number, or 0 on failure. With a null
// cursor only the length is returned; with *cursor null a buffer is allocated for the caller to
// free.
int i2o_ECPublicKey(EC_KEY* key, unsigned char** cursor) {
  constexpr int f = EC_F_I2O_ECPUBLICKEY;
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    KV_EC_ERR(f, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const size_t length = EC_POINT_point2oct(key->group, key->pub_key, key->conv_form, nullptr, 0, nullptr);
  if (length == 0 || cursor == nullptr) return static_cast<int>(length);
  bool allocated = false;
  if (*cursor == nullptr) {
    *cursor = static_cast<unsigned char*>(KV_ALLOC(length));
    if (*cursor == nullptr) {
      KV_EC_ERR(f, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    allocated = true;
  }
  if (EC_POINT_point2oct(key->group, key->pub_key, key->conv_form, *cursor, length, nullptr) != length) {
    // Only a buffer allocated here is released, and *cursor goes back to null so the caller is not
    // left with a dangling pointer.
    if (allocated) {
      CRYPTO_free(*cursor);
      *cursor = nullptr;
    }
    KV_EC_ERR(f, ERR_R_EC_LIB);
    return 0;
  }
  // A caller's own buffer pointer is moved past the output, ready for the next item. A freshly
  // allocated one stays at the start, since the caller needs that address to free it.
  if (!allocated) *cursor += length;
  return static_cast<int>(length);
}
