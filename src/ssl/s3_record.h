// What the SSL 3.0/TLS record layer, the handshake framing and the record protection offer
// each other inside the protocol engine, beside the method-table entries of ssl_local.h.
#pragma once

#include "ssl/ssl_local.h"

// Makes the read and write buffers on first use; packet = start of the read buffer. 1, or
// 0 with "malloc failure".
[[nodiscard]] int ssl3_setup_buffers(SSL* s);
// Raw bytes from the read channel into the packet: n bytes (extend 1: more of the current
// packet), reading at most max when read-ahead is on. n, or the channel's result <= 0, or
// -1 after an error.
int ssl3_read_n(SSL* s, int n, int max, int extend);
// The next non-empty record, decrypted and checked, in read_record. 1, or <= 0.
int ssl3_get_record(SSL* s);
// One record of type from length bytes (empty: build an empty fragment and return its
// length without writing). The written length, or <= 0.
int do_ssl3_write(SSL* s, int type, const unsigned char* buffer, unsigned int length, int empty);
// Writes what the write buffer holds; a retry must repeat the interrupted call's arguments.
int ssl3_write_pending(SSL* s, int type, const unsigned char* buffer, unsigned int length);
// Switches the read direction to the negotiated keys and takes the peer's expected
// finished value. 1, or 0.
[[nodiscard]] int ssl3_do_change_cipher_spec(SSL* s);
// Tells the state-change hook (the connection's, else the context's), if any.
void ssl3_info(SSL* s, int where, int value);

// Handshake framing.
void ssl3_init_finish_hash(SSL* s);
void ssl3_update_finish_hash(SSL* s, const unsigned char* bytes, int length);
// Writes handshake_length bytes from handshake_offset of the handshake buffer: 1 when all
// are out, 0 when some are left for the next call, -1 on failure.
int ssl3_write_handshake(SSL* s, int content_type);
int ssl3_send_change_cipher_spec(SSL* s, int state_a, int state_b);
int ssl3_send_finished(SSL* s, int state_a, int state_b, const char* label, int label_length);
int ssl3_get_finished(SSL* s, int first_state, int next_state);
// A certificate message for the certificate (or none) in the handshake buffer; its total
// length, or 0.
unsigned long ssl3_output_cert_chain(SSL* s, X509* certificate);

// Releases the key block (wiped) of the handshake temporaries.
void ssl3_cleanup_key_block(SSL* s);
