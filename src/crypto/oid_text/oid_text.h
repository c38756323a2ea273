// Object identifiers as text and as DER: dotted decimal to contents and back, names or
// dotted text to records, objects created at run time from text, and the DER element of
// an OBJECT IDENTIFIER. Arcs of any size are exact: the ones beyond a machine word go
// through big numbers.
#pragma once

#include "crypto/objects/objects.h"

struct BIO;

// Dotted text ("2.5.4.3", blanks also separate) to DER contents. text_len -1 means
// terminated text; out may be null to measure. The number of content octets, 0 on error.
int a2d_ASN1_OBJECT(unsigned char* out, int out_len, const char* text, int text_len);
// The text of an object: its long name (else short name) unless no_name is set or it has
// none, else its dotted form. Writes at most buf_len - 1 characters and a terminator;
// returns the full length of the text, -1 for malformed contents.
int OBJ_obj2txt(char* buf, int buf_len, const ASN1_OBJECT* object, int no_name);
// A name (unless no_name) gives the database's shared record; dotted text a new owned
// record to be freed with ASN1_OBJECT_free. Null when neither works.
const ASN1_OBJECT* OBJ_txt2obj(const char* text, int no_name);
int OBJ_txt2nid(const char* text);
// A new object from dotted text and names; its NID, 0 on failure.
int OBJ_create(const char* dotted, const char* short_name, const char* long_name);
// Lines of "dotted short-name long name"; the number of objects created.
int OBJ_create_objects(BIO* channel);
// Writes the text of OBJ_obj2txt with names; "NULL" for an object without contents and
// "<INVALID>" for malformed ones. The channel's answer.
int OBJ_print(BIO* channel, const ASN1_OBJECT* object);

// The DER element: tag 6, length, contents. 0 for an object without contents.
int i2d_ASN1_OBJECT(const ASN1_OBJECT* object, unsigned char** cursor);
// len content octets into *dest when it is an owned record, else into a new one.
ASN1_OBJECT* c2i_ASN1_OBJECT(ASN1_OBJECT** dest, const unsigned char** cursor, long len);
ASN1_OBJECT* d2i_ASN1_OBJECT(ASN1_OBJECT** dest, const unsigned char** cursor, long max);
