// The version-flexible client: its handshake driver and the numbers of its states, shared
// by its method table and its handshake.
#pragma once

#include "ssl/ssl_local.h"

// States of the version-flexible handshake: write the hello (A builds it, B writes it) and
// read the server's first bytes.
constexpr int SSL23_ST_CW_CLNT_HELLO_A = 0x210 | SSL_ST_CONNECT;  // 0x1210
constexpr int SSL23_ST_CW_CLNT_HELLO_B = 0x211 | SSL_ST_CONNECT;  // 0x1211
constexpr int SSL23_ST_CR_SRVR_HELLO_A = 0x220 | SSL_ST_CONNECT;  // 0x1220
constexpr int SSL23_ST_CR_SRVR_HELLO_B = 0x221 | SSL_ST_CONNECT;  // 0x1221

// How many of the server's first bytes decide which protocol it speaks.
constexpr int SSL23_PEEK_LENGTH = 7;

// The handshake of the version-flexible client: writes one hello that every enabled version
// can answer, reads the server's first seven bytes and continues in the version they show.
// 1 when the handshake completed, <= 0 otherwise (SSL_get_error tells which).
int ssl23_connect(SSL* s);
