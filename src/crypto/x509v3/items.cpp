// The items of extension values (RFC 3280, 4.2; RFC 2560 for the OCSP ones; RFC 3820 for
// proxy certificates).
#include "crypto/asn1/builders.h"
#include "crypto/objects/objects.h"
#include "crypto/x509v3/x509v3.h"

using namespace kv::asn1;

namespace {

// Static tables that tell a generic ASN.1 coder how certificate extension values map between DER
// and C structs. The first half holds templates, one per struct field, CHOICE alternative or list,
// each giving a struct offset, a tag, optionality and the item of the nested type. The second half
// wraps the templates into items that add the struct's size and, for a CHOICE, the offset of its
// selector. Templates point at items and items at templates, so decoding one value walks down
// through nested types. The order of fields within a table is the order on the wire and cannot be
// changed freely.
constexpr ASN1_TEMPLATE kBasicConstraintsFields[] = {
    optional(field(KV_FIELD(BASIC_CONSTRAINTS, ca), &ASN1_FBOOLEAN_ITEM)),
    optional(field(KV_FIELD(BASIC_CONSTRAINTS, pathlen), &ASN1_INTEGER_ITEM)),
};

// The value is an ANY inside an explicit [0], so a name of an unknown type_id still decodes and
// its content is kept undecoded for whoever knows the identifier.
constexpr ASN1_TEMPLATE kOtherNameFields[] = {
    field(KV_FIELD(OTHERNAME, type_id), &ASN1_OBJECT_ITEM),
    explicit_tag(0, field(KV_FIELD(OTHERNAME, value), &ASN1_ANY_ITEM)),
};

constexpr ASN1_TEMPLATE kEdiPartyNameFields[] = {
    implicit_tag(0, optional(field(KV_FIELD(EDIPARTYNAME, nameAssigner), &DIRECTORYSTRING_ITEM))),
    implicit_tag(1, optional(field(KV_FIELD(EDIPARTYNAME, partyName), &DIRECTORYSTRING_ITEM))),
};

// An implicit tag replaces the type's own tag: a dNSName, which RFC 3280 numbers 2, starts with
// the byte 0x82 and not with the IA5String tag. directoryName is the exception, because Name is
// itself a CHOICE and has no single tag to replace; it must be wrapped in an explicit tag.
constexpr ASN1_TEMPLATE kGeneralNameAlternatives[] = {
    implicit_tag(GEN_OTHERNAME, field(KV_FIELD(GENERAL_NAME, d.otherName), &OTHERNAME_ITEM)),
    implicit_tag(GEN_EMAIL, field(KV_FIELD(GENERAL_NAME, d.rfc822Name), &ASN1_IA5STRING_ITEM)),
    implicit_tag(GEN_DNS, field(KV_FIELD(GENERAL_NAME, d.dNSName), &ASN1_IA5STRING_ITEM)),
    implicit_tag(GEN_X400, field(KV_FIELD(GENERAL_NAME, d.x400Address), &ASN1_SEQUENCE_ITEM)),
    explicit_tag(GEN_DIRNAME, field(KV_FIELD(GENERAL_NAME, d.directoryName), &X509_NAME_ITEM)),
    implicit_tag(GEN_EDIPARTY, field(KV_FIELD(GENERAL_NAME, d.ediPartyName), &EDIPARTYNAME_ITEM)),
    implicit_tag(GEN_URI, field(KV_FIELD(GENERAL_NAME, d.uniformResourceIdentifier), &ASN1_IA5STRING_ITEM)),
    implicit_tag(GEN_IPADD, field(KV_FIELD(GENERAL_NAME, d.iPAddress), &ASN1_OCTET_STRING_ITEM)),
    implicit_tag(GEN_RID, field(KV_FIELD(GENERAL_NAME, d.registeredID), &ASN1_OBJECT_ITEM)),
};
// A list template has offset 0 because the decoded value is the list itself and not a member of a
// struct. The other whole-value lists below are built the same way.
constexpr ASN1_TEMPLATE kGeneralNamesList = sequence_of(field(0, "GeneralNames", &GENERAL_NAME_ITEM));

// The tag on issuer replaces the SEQUENCE tag of the list, so the list starts with 0xA1. Since
// each field is optional, readers must be ready for any of the three to be missing.
constexpr ASN1_TEMPLATE kAuthorityKeyIdFields[] = {
    implicit_tag(0, optional(field(KV_FIELD(AUTHORITY_KEYID, keyid), &ASN1_OCTET_STRING_ITEM))),
    implicit_tag(1, optional(sequence_of(field(KV_FIELD(AUTHORITY_KEYID, issuer), &GENERAL_NAME_ITEM)))),
    implicit_tag(2, optional(field(KV_FIELD(AUTHORITY_KEYID, serial), &ASN1_INTEGER_ITEM))),
};

constexpr ASN1_TEMPLATE kExtendedKeyUsageList =
    sequence_of(field(0, "EXTENDED_KEY_USAGE", &ASN1_OBJECT_ITEM));

constexpr ASN1_TEMPLATE kProxyPolicyFields[] = {
    field(KV_FIELD(PROXY_POLICY, policyLanguage), &ASN1_OBJECT_ITEM),
    optional(field(KV_FIELD(PROXY_POLICY, policy), &ASN1_OCTET_STRING_ITEM)),
};
// The path length has no tag of its own. It can still be left out, because an INTEGER and the
// SEQUENCE of proxyPolicy start with different tags, so the first byte tells whether it is there.
constexpr ASN1_TEMPLATE kProxyCertInfoFields[] = {
    optional(field(KV_FIELD(PROXY_CERT_INFO_EXTENSION, pcPathLengthConstraint), &ASN1_INTEGER_ITEM)),
    field(KV_FIELD(PROXY_CERT_INFO_EXTENSION, proxyPolicy), &PROXY_POLICY_ITEM),
};

// Both bounds have the same type, so only the tags tell them apart: a value that holds just the
// end of the period carries 0x81 and is not mistaken for notBefore.
constexpr ASN1_TEMPLATE kUsagePeriodFields[] = {
    implicit_tag(0, optional(field(KV_FIELD(PKEY_USAGE_PERIOD, notBefore), &ASN1_GENERALIZEDTIME_ITEM))),
    implicit_tag(1, optional(field(KV_FIELD(PKEY_USAGE_PERIOD, notAfter), &ASN1_GENERALIZEDTIME_ITEM))),
};

// The location is a CHOICE used without a further tag, so the tag of the chosen alternative
// follows the method directly; for a URI, number 6 in RFC 3280, that byte is 0x86.
constexpr ASN1_TEMPLATE kAccessDescriptionFields[] = {
    field(KV_FIELD(ACCESS_DESCRIPTION, method), &ASN1_OBJECT_ITEM),
    field(KV_FIELD(ACCESS_DESCRIPTION, location), &GENERAL_NAME_ITEM),
};
constexpr ASN1_TEMPLATE kInfoAccessList = sequence_of(field(0, "GeneralNames", &ACCESS_DESCRIPTION_ITEM));

// A relative name is one RDN, hence a SET OF name entries and not a full Name. The two
// alternatives are told apart by their context tags alone.
constexpr ASN1_TEMPLATE kDistPointNameAlternatives[] = {
    implicit_tag(0, sequence_of(field(KV_FIELD(DIST_POINT_NAME, name.fullname), &GENERAL_NAME_ITEM))),
    implicit_tag(1, set_of(field(KV_FIELD(DIST_POINT_NAME, name.relativename), &X509_NAME_ENTRY_ITEM))),
};
// distpoint needs an explicit tag because DIST_POINT_NAME is a CHOICE. A point with one URI
// therefore nests as A0 { A0 { 86 ... } }: the explicit [0], then the [0] of fullname in place of
// its SEQUENCE tag, then the URI.
constexpr ASN1_TEMPLATE kDistPointFields[] = {
    explicit_tag(0, optional(field(KV_FIELD(DIST_POINT, distpoint), &DIST_POINT_NAME_ITEM))),
    implicit_tag(1, optional(field(KV_FIELD(DIST_POINT, reasons), &ASN1_BIT_STRING_ITEM))),
    implicit_tag(2, optional(sequence_of(field(KV_FIELD(DIST_POINT, CRLissuer), &GENERAL_NAME_ITEM)))),
};
constexpr ASN1_TEMPLATE kDistPointsList = sequence_of(field(0, "CRLDistributionPoints", &DIST_POINT_ITEM));

// The RFC gives minimum a default of 0, but the template only marks it optional, so code reading a
// subtree has to treat a missing minimum as 0 itself. The base may also carry a context tag 0 or
// 1; it is not confused with the bounds because it is required and comes first.
constexpr ASN1_TEMPLATE kSubtreeFields[] = {
    field(KV_FIELD(GENERAL_SUBTREE, base), &GENERAL_NAME_ITEM),
    implicit_tag(0, optional(field(KV_FIELD(GENERAL_SUBTREE, minimum), &ASN1_INTEGER_ITEM))),
    implicit_tag(1, optional(field(KV_FIELD(GENERAL_SUBTREE, maximum), &ASN1_INTEGER_ITEM))),
};
constexpr ASN1_TEMPLATE kNameConstraintsFields[] = {
    implicit_tag(0, optional(sequence_of(
                        field(KV_FIELD(NAME_CONSTRAINTS, permittedSubtrees), &GENERAL_SUBTREE_ITEM)))),
    implicit_tag(
        1, optional(sequence_of(field(KV_FIELD(NAME_CONSTRAINTS, excludedSubtrees), &GENERAL_SUBTREE_ITEM)))),
};

// The OCSP module tags explicitly, unlike most structures above, so the inner type's tag stays in
// the encoding: crlNum 5 is A1 03 02 01 05. Implicit tags here would give A1's content a different
// form and break exchange with other implementations.
constexpr ASN1_TEMPLATE kCrlIdFields[] = {
    explicit_tag(0, optional(field(KV_FIELD(OCSP_CRLID, crlUrl), &ASN1_IA5STRING_ITEM))),
    explicit_tag(1, optional(field(KV_FIELD(OCSP_CRLID, crlNum), &ASN1_INTEGER_ITEM))),
    explicit_tag(2, optional(field(KV_FIELD(OCSP_CRLID, crlTime), &ASN1_GENERALIZEDTIME_ITEM))),
};
// The locator list has no context tag. It is the last field, so it is absent exactly when nothing
// follows the issuer's name.
constexpr ASN1_TEMPLATE kServiceLocatorFields[] = {
    field(KV_FIELD(OCSP_SERVICELOC, issuer), &X509_NAME_ITEM),
    optional(sequence_of(field(KV_FIELD(OCSP_SERVICELOC, locator), &ACCESS_DESCRIPTION_ITEM))),
};

constexpr ASN1_TEMPLATE kSxnetIdFields[] = {
    field(KV_FIELD(SXNETID, zone), &ASN1_INTEGER_ITEM),
    field(KV_FIELD(SXNETID, user), &ASN1_OCTET_STRING_ITEM),
};
constexpr ASN1_TEMPLATE kSxnetFields[] = {
    field(KV_FIELD(SXNET, version), &ASN1_INTEGER_ITEM),
    sequence_of(field(KV_FIELD(SXNET, ids), &SXNETID_ITEM)),
};

constexpr ASN1_TEMPLATE kNoticeRefFields[] = {
    field(KV_FIELD(NOTICEREF, organization), &DISPLAYTEXT_ITEM),
    sequence_of(field(KV_FIELD(NOTICEREF, noticenos), &ASN1_INTEGER_ITEM)),
};
// Neither field is tagged; they are told apart by type, since a notice reference is a SEQUENCE and
// the display text a character string. A notice with neither field is an empty SEQUENCE.
constexpr ASN1_TEMPLATE kUserNoticeFields[] = {
    optional(field(KV_FIELD(USERNOTICE, noticeref), &NOTICEREF_ITEM)),
    optional(field(KV_FIELD(USERNOTICE, exptext), &DISPLAYTEXT_ITEM)),
};
// The qualifier's type follows its identifier.
constexpr ASN1_ADB_ENTRY kQualifierEntries[] = {
    {.value = NID_id_qt_cps, .field = field(KV_FIELD(POLICYQUALINFO, d.cpsuri), &ASN1_IA5STRING_ITEM)},
    {.value = NID_id_qt_unotice, .field = field(KV_FIELD(POLICYQUALINFO, d.usernotice), &USERNOTICE_ITEM)},
};
// A qualifier whose identifier is not in the entries falls back to ANY, so an unknown qualifier
// does not make the whole policies extension undecodable.
constexpr ASN1_TEMPLATE kQualifierDefault = field(KV_FIELD(POLICYQUALINFO, d.other), &ASN1_ANY_ITEM);
// The offset names the member that selects the type, here pqualid. The count is computed from the
// array, so a new qualifier needs only a new entry.
constexpr ASN1_ADB kQualifierTable = {
    .flags = 0,
    .offset = offsetof(POLICYQUALINFO, pqualid),
    .user_items = nullptr,
    .entries = kQualifierEntries,
    .entry_count = static_cast<long>(sizeof kQualifierEntries / sizeof kQualifierEntries[0]),
    .default_template = &kQualifierDefault,
    .null_template = nullptr,
};
// pqualid has to stand before d: the type of d is looked up from the identifier already decoded.
// The item of d is null because the table supplies one for each case.
constexpr ASN1_TEMPLATE kQualifierFields[] = {
    field(KV_FIELD(POLICYQUALINFO, pqualid), &ASN1_OBJECT_ITEM),
    {.flags = TPL_ADB_OID,
     .tag = 0,
     .offset = offsetof(POLICYQUALINFO, d),
     .name = "d",
     .item = nullptr,
     .adb = &kQualifierTable},
};
constexpr ASN1_TEMPLATE kPolicyInfoFields[] = {
    field(KV_FIELD(POLICYINFO, policyid), &ASN1_OBJECT_ITEM),
    optional(sequence_of(field(KV_FIELD(POLICYINFO, qualifiers), &POLICYQUALINFO_ITEM))),
};
constexpr ASN1_TEMPLATE kPoliciesList = sequence_of(field(0, "CERTIFICATEPOLICIES", &POLICYINFO_ITEM));
// An empty SEQUENCE passes this template. The rule that at least one of the two fields be present
// is enforced later, by read_constraints in the policy cache.
constexpr ASN1_TEMPLATE kPolicyConstraintsFields[] = {
    implicit_tag(0, optional(field(KV_FIELD(POLICY_CONSTRAINTS, requireExplicitPolicy), &ASN1_INTEGER_ITEM))),
    implicit_tag(1, optional(field(KV_FIELD(POLICY_CONSTRAINTS, inhibitPolicyMapping), &ASN1_INTEGER_ITEM))),
};
// Both fields are untagged OBJECT IDENTIFIERs, so only their order distinguishes them. Swapping
// the two lines would still decode without an error, and would reverse the direction of each
// mapping.
constexpr ASN1_TEMPLATE kPolicyMappingFields[] = {
    field(KV_FIELD(POLICY_MAPPING, issuerDomainPolicy), &ASN1_OBJECT_ITEM),
    field(KV_FIELD(POLICY_MAPPING, subjectDomainPolicy), &ASN1_OBJECT_ITEM),
};
constexpr ASN1_TEMPLATE kPolicyMappingsList = sequence_of(field(0, "POLICY_MAPPINGS", &POLICY_MAPPING_ITEM));

}  // namespace

// The templates above already take the addresses of these items, which works because the items are
// declared before this point and an address is all a template needs. Each size must be that of the
// struct whose offsets the templates use, since one describes the record and the other writes into
// it.
constexpr ASN1_ITEM BASIC_CONSTRAINTS_ITEM =
    sequence(kBasicConstraintsFields, sizeof(BASIC_CONSTRAINTS), "BASIC_CONSTRAINTS");
constexpr ASN1_ITEM OTHERNAME_ITEM = sequence(kOtherNameFields, sizeof(OTHERNAME), "OTHERNAME");
constexpr ASN1_ITEM EDIPARTYNAME_ITEM = sequence(kEdiPartyNameFields, sizeof(EDIPARTYNAME), "EDIPARTYNAME");
// A choice also names the selector member, type, which records the alternative that is present;
// code must look at it before it reads a member of d.
constexpr ASN1_ITEM GENERAL_NAME_ITEM =
    choice(kGeneralNameAlternatives, offsetof(GENERAL_NAME, type), sizeof(GENERAL_NAME), "GENERAL_NAME");
constexpr ASN1_ITEM GENERAL_NAMES_ITEM = item_of_template(&kGeneralNamesList, "GENERAL_NAMES");
constexpr ASN1_ITEM AUTHORITY_KEYID_ITEM =
    sequence(kAuthorityKeyIdFields, sizeof(AUTHORITY_KEYID), "AUTHORITY_KEYID");
constexpr ASN1_ITEM EXTENDED_KEY_USAGE_ITEM = item_of_template(&kExtendedKeyUsageList, "EXTENDED_KEY_USAGE");
constexpr ASN1_ITEM PROXY_POLICY_ITEM = sequence(kProxyPolicyFields, sizeof(PROXY_POLICY), "PROXY_POLICY");
constexpr ASN1_ITEM PROXY_CERT_INFO_EXTENSION_ITEM =
    sequence(kProxyCertInfoFields, sizeof(PROXY_CERT_INFO_EXTENSION), "PROXY_CERT_INFO_EXTENSION");
constexpr ASN1_ITEM PKEY_USAGE_PERIOD_ITEM =
    sequence(kUsagePeriodFields, sizeof(PKEY_USAGE_PERIOD), "PKEY_USAGE_PERIOD");
constexpr ASN1_ITEM ACCESS_DESCRIPTION_ITEM =
    sequence(kAccessDescriptionFields, sizeof(ACCESS_DESCRIPTION), "ACCESS_DESCRIPTION");
constexpr ASN1_ITEM AUTHORITY_INFO_ACCESS_ITEM = item_of_template(&kInfoAccessList, "AUTHORITY_INFO_ACCESS");
constexpr ASN1_ITEM DIST_POINT_NAME_ITEM = choice(kDistPointNameAlternatives, offsetof(DIST_POINT_NAME, type),
                                                  sizeof(DIST_POINT_NAME), "DIST_POINT_NAME");
constexpr ASN1_ITEM DIST_POINT_ITEM = sequence(kDistPointFields, sizeof(DIST_POINT), "DIST_POINT");
constexpr ASN1_ITEM CRL_DIST_POINTS_ITEM = item_of_template(&kDistPointsList, "CRL_DIST_POINTS");
constexpr ASN1_ITEM GENERAL_SUBTREE_ITEM =
    sequence(kSubtreeFields, sizeof(GENERAL_SUBTREE), "GENERAL_SUBTREE");
constexpr ASN1_ITEM NAME_CONSTRAINTS_ITEM =
    sequence(kNameConstraintsFields, sizeof(NAME_CONSTRAINTS), "NAME_CONSTRAINTS");
constexpr ASN1_ITEM OCSP_CRLID_ITEM = sequence(kCrlIdFields, sizeof(OCSP_CRLID), "OCSP_CRLID");
constexpr ASN1_ITEM OCSP_SERVICELOC_ITEM =
    sequence(kServiceLocatorFields, sizeof(OCSP_SERVICELOC), "OCSP_SERVICELOC");
constexpr ASN1_ITEM SXNETID_ITEM = sequence(kSxnetIdFields, sizeof(SXNETID), "SXNETID");
constexpr ASN1_ITEM SXNET_ITEM = sequence(kSxnetFields, sizeof(SXNET), "SXNET");
constexpr ASN1_ITEM NOTICEREF_ITEM = sequence(kNoticeRefFields, sizeof(NOTICEREF), "NOTICEREF");
constexpr ASN1_ITEM USERNOTICE_ITEM = sequence(kUserNoticeFields, sizeof(USERNOTICE), "USERNOTICE");
constexpr ASN1_ITEM POLICYQUALINFO_ITEM =
    sequence(kQualifierFields, sizeof(POLICYQUALINFO), "POLICYQUALINFO");
constexpr ASN1_ITEM POLICYINFO_ITEM = sequence(kPolicyInfoFields, sizeof(POLICYINFO), "POLICYINFO");
constexpr ASN1_ITEM CERTIFICATEPOLICIES_ITEM = item_of_template(&kPoliciesList, "CERTIFICATEPOLICIES");
constexpr ASN1_ITEM POLICY_CONSTRAINTS_ITEM =
    sequence(kPolicyConstraintsFields, sizeof(POLICY_CONSTRAINTS), "POLICY_CONSTRAINTS");
constexpr ASN1_ITEM POLICY_MAPPING_ITEM =
    sequence(kPolicyMappingFields, sizeof(POLICY_MAPPING), "POLICY_MAPPING");
constexpr ASN1_ITEM POLICY_MAPPINGS_ITEM = item_of_template(&kPolicyMappingsList, "POLICY_MAPPINGS");

// Only these types get functions of their own. Values of the other types are handled through their
// items, as the policy cache does when it passes POLICY_CONSTRAINTS_ITEM to ASN1_item_free.
KV_ASN1_DEFINE_FUNCTIONS(BASIC_CONSTRAINTS, BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(GENERAL_NAME, GENERAL_NAME, GENERAL_NAME_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(AUTHORITY_KEYID, AUTHORITY_KEYID, AUTHORITY_KEYID_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(PROXY_CERT_INFO_EXTENSION, PROXY_CERT_INFO_EXTENSION, PROXY_CERT_INFO_EXTENSION_ITEM)
