/* Kestrav: everything a host includes. */
#ifndef KESTRAV_KESTRAV_H
#define KESTRAV_KESTRAV_H

#include <kestrav/asn1.h>
#include <kestrav/crypto.h>
#include <kestrav/err.h>
#include <kestrav/evp.h>
#include <kestrav/rand.h>
#include <kestrav/ssl.h>
#include <kestrav/version.h>
#include <kestrav/x509.h>

#endif
