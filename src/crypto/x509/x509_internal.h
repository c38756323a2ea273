// The module's own hooks into the codec: the item callbacks of the certificate and of the
// public-key field.
#pragma once

#include "crypto/asn1/item.h"

int x509_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM* item);
int x509_pubkey_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM* item);
