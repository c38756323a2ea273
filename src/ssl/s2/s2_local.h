// The SSL 2.0 connection state and what the files of the SSL 2.0 client offer each other:
// the record layer (s2_record.cpp), the key material and record protection (s2_enc.cpp)
// and the handshake (s2_connect.cpp, s2_messages.cpp).
#pragma once

#include <cstdint>

#include "ssl/s2/ssl2.h"

// Record limits: the body of a record with a 2-byte and with a 3-byte header.
constexpr int SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER = 32767;
constexpr int SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER = 16383;
constexpr int SSL2_WRITE_BUFFER_SIZE = 32770;  // a 3-byte header and the longest body
constexpr int SSL2_MAX_MAC_SIZE = 16;          // MD5, the MAC of every SSL 2.0 suite
constexpr int SSL2_MAX_CONNECTION_ID_LENGTH = 16;
constexpr int SSL2_MAX_KEY_MATERIAL_LENGTH = 48;
constexpr int SSL2_CHALLENGE_LENGTH = 16;   // the challenge of an SSL 2.0 hello
constexpr int SSL2_SESSION_ID_LENGTH = 16;  // the id in the server's finished message
constexpr int SSL2_MIN_CERT_CHALLENGE_LENGTH = 16;
constexpr int SSL2_MAX_CERT_CHALLENGE_LENGTH = 32;

// Message types.
constexpr int SSL2_MT_ERROR = 0;
constexpr int SSL2_MT_CLIENT_HELLO = 1;
constexpr int SSL2_MT_CLIENT_MASTER_KEY = 2;
constexpr int SSL2_MT_CLIENT_FINISHED = 3;
constexpr int SSL2_MT_SERVER_HELLO = 4;
constexpr int SSL2_MT_SERVER_VERIFY = 5;
constexpr int SSL2_MT_SERVER_FINISHED = 6;
constexpr int SSL2_MT_REQUEST_CERTIFICATE = 7;
constexpr int SSL2_MT_CLIENT_CERTIFICATE = 8;

// Error codes of the error message.
constexpr int SSL2_PE_UNDEFINED_ERROR = 0;
constexpr int SSL2_PE_NO_CIPHER = 1;
constexpr int SSL2_PE_NO_CERTIFICATE = 2;
constexpr int SSL2_PE_BAD_CERTIFICATE = 4;
constexpr int SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE = 6;

constexpr int SSL2_CT_X509_CERTIFICATE = 1;  // the one certificate type
constexpr int SSL2_AT_MD5_WITH_RSA = 1;      // the one authentication type

struct SSL2_CONN_STATE {
  int three_byte_header;  // of the current record
  int clear_text;         // 1 until encryption starts
  int escape;             // a received 3-byte header had the escape bit
  int rollback;           // entered from the version-flexible hello offering more than SSL 2.0

  // Write retries: the bytes of the current write sent in earlier calls, and the record
  // still going out (its arguments, where its bytes are and what to return once sent).
  int write_done;
  int pending_total;
  const unsigned char* pending_buffer;
  int pending_offset;
  int pending_length;
  int pending_result;

  unsigned char* read_buffer;   // SSL2_READ_BUFFER_SIZE bytes
  int read_left;                // bytes read from the channel and not yet taken
  int read_offset;              // where they start
  unsigned char* write_buffer;  // SSL2_WRITE_BUFFER_SIZE bytes
  unsigned char* write_ptr;     // the start of the record in it

  // The current read and write records.
  unsigned int padding;
  unsigned int read_length;  // body bytes of the record read
  int read_data_length;      // application bytes of it not yet handed out
  unsigned char* read_data;
  unsigned int write_length;
  int write_data_length;
  unsigned char* write_data;
  unsigned char* mac_data;

  unsigned char* read_key;   // into key_material
  unsigned char* write_key;  // into key_material

  int challenge_length;
  unsigned char challenge[SSL2_MAX_CHALLENGE_LENGTH];
  int conn_id_length;
  unsigned char conn_id[SSL2_MAX_CONNECTION_ID_LENGTH];
  int key_material_length;
  unsigned char key_material[SSL2_MAX_KEY_MATERIAL_LENGTH];

  // The error message being sent (type 0 and the code): its bytes stay here until they
  // are out, so that a retry passes the same buffer.
  unsigned char error_message[3];

  std::uint32_t read_sequence;
  std::uint32_t write_sequence;

  // From the server hello, between its two reads.
  struct {
    int conn_id_length;
    int cert_type;
    int cert_length;
    int cipher_spec_length;
  } hello;
};

// ---------------------------------------------------------------------------------------
// Records (s2_record.cpp)

// Writes an error message (type 0 and the 2-byte code) unless one is already waiting; its
// bytes that cannot go out now are sent before any later data. Returns -1.
int ssl2_send_error(SSL* s, int code);
// Writes the handshake message at handshake_offset, handshake_length bytes, as one record:
// 1 when all of it is out, 0 when part of it is (call again), -1 on failure.
int ssl2_do_write(SSL* s);
// After a handshake read that gave fewer bytes than the message needs: a negative result
// is returned as it is; else the bytes are counted, and when the message held so far is an
// error message its code is reported under `function` and its 3 bytes dropped; 0.
int ssl2_part_read(SSL* s, int function, int result);

// ---------------------------------------------------------------------------------------
// Key material and record protection (s2_enc.cpp)

// Sets up both directions' ciphers and MAC digests from the session's suite, master key
// and key argument, the challenge and the connection id. 1, or 0 with an error.
[[nodiscard]] int ssl2_enc_init(SSL* s);
// Encrypts (direction 1, the write record) or decrypts (0, the read record) in place.
[[nodiscard]] int ssl2_enc(SSL* s, int direction);
// The MAC of the current write (1) or read (0) record: the direction's key, the data with
// its padding, the sequence number.
[[nodiscard]] int ssl2_mac(SSL* s, unsigned char* output, int direction);

// ---------------------------------------------------------------------------------------
// Handshake messages (s2_messages.cpp), each in its states A/B: 1 done, 0 or less to return.

int ssl2_client_hello(SSL* s);
int ssl2_get_server_hello(SSL* s);
int ssl2_client_master_key(SSL* s);
int ssl2_client_finished(SSL* s);
int ssl2_get_server_verify(SSL* s);
int ssl2_get_server_finished(SSL* s);
int ssl2_client_certificate(SSL* s);
