// What the SSL 2.0 client offers the rest of the engine: the entries of its method table
// and the way in for a version-flexible connection whose server answered in SSL 2.0.
#pragma once

#include "ssl/ssl_local.h"

// Handshake states of the SSL 2.0 client.
constexpr int SSL2_ST_SEND_CLIENT_HELLO_A = 0x10 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_HELLO_B = 0x11 | SSL_ST_CONNECT;
constexpr int SSL2_ST_GET_SERVER_HELLO_A = 0x20 | SSL_ST_CONNECT;
constexpr int SSL2_ST_GET_SERVER_HELLO_B = 0x21 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_MASTER_KEY_A = 0x30 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_MASTER_KEY_B = 0x31 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_FINISHED_A = 0x40 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_FINISHED_B = 0x41 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_CERTIFICATE_A = 0x50 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_CERTIFICATE_B = 0x51 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_CERTIFICATE_C = 0x52 | SSL_ST_CONNECT;
constexpr int SSL2_ST_SEND_CLIENT_CERTIFICATE_D = 0x53 | SSL_ST_CONNECT;
constexpr int SSL2_ST_GET_SERVER_VERIFY_A = 0x60 | SSL_ST_CONNECT;
constexpr int SSL2_ST_GET_SERVER_VERIFY_B = 0x61 | SSL_ST_CONNECT;
constexpr int SSL2_ST_GET_SERVER_FINISHED_A = 0x70 | SSL_ST_CONNECT;
constexpr int SSL2_ST_GET_SERVER_FINISHED_B = 0x71 | SSL_ST_CONNECT;
constexpr int SSL2_ST_CLIENT_START_ENCRYPTION = 0x80 | SSL_ST_CONNECT;
constexpr int SSL2_ST_X509_GET_CLIENT_CERTIFICATE = 0x90 | SSL_ST_CONNECT;

// The largest challenge a hello carries.
constexpr int SSL2_MAX_CHALLENGE_LENGTH = 32;
// The read buffer's size: the longest record with its 2-byte header.
constexpr int SSL2_READ_BUFFER_SIZE = 32769;

// The method table's entries.
[[nodiscard]] int ssl2_new_state(SSL* s);
void ssl2_clear_state(SSL* s);
void ssl2_free_state(SSL* s);
int ssl2_connect(SSL* s);
int ssl2_read(SSL* s, void* buffer, int length);
int ssl2_peek(SSL* s, void* buffer, int length);
int ssl2_write(SSL* s, const void* buffer, int length);
int ssl2_pending(const SSL* s);

// Enters the SSL 2.0 client from the version-flexible hello. Makes (or resets) the SSL 2.0
// state; takes the hello's challenge (16 or 32 bytes: the last that many bytes of the
// client random); takes the bytes of the server's answer already read (at most
// SSL2_READ_BUFFER_SIZE, normally the first 7) as the current packet, unread; starts the
// write sequence at 1 (the hello was the first record); sets the rollback mark when the
// hello offered more than SSL 2.0, so that the encrypted master key says the client could
// have spoken SSL 3.0. Sets state = SSL2_ST_GET_SERVER_HELLO_A, read_state = header and
// method = the SSL 2.0 client table; the caller still releases the SSL 3.0 state, grows the
// handshake buffer to 16383 bytes, sets the handshake step and starts a new session. 1, or
// 0 with an error on the queue.
[[nodiscard]] int ssl2_enter_from_flexible(SSL* s, const unsigned char* read, int read_length,
                                           const unsigned char* challenge, int challenge_length,
                                           int rollback);
