// The records of the protocol engine: the protocol method table and the record-protection
// method through which every operation of a connection reaches its version, the context
// (SSL_CTX) and the connection (SSL), the SSL 3.0/TLS per-connection state with its record
// buffers, the session and the certificate sets. Every file of src/ssl/ shares them; the
// operations each family offers the others are declared at the end.
#pragma once

#include <kestrav/ssl.h>

#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/evp/digest.h"
#include "crypto/ex_data.h"
#include "crypto/stack/stack.h"
#include "ssl/protect.h"
#include "ssl/suites.h"

struct BIO;
struct BUF_MEM;
struct DH;
struct EC_KEY;
struct EVP_CIPHER;
struct EVP_CIPHER_CTX;
struct EVP_PKEY;
struct HASH_TABLE;
struct RSA;
struct X509_STORE;
struct X509_VERIFY_SETTINGS;
struct SSL_CRYPTO_METHOD;
struct SSL_SESSION;
struct SSL_CERT;
struct SSL_SESS_CERT;
struct SSL2_CONN_STATE;
struct SSL3_CONN_STATE;
struct COMP_CTX;  // never made: the library has no compression

// ---------------------------------------------------------------------------------------
// Protocol versions and the numbers the state fields take.

constexpr int SSL2_VERSION = 0x0002;
constexpr int SSL3_VERSION = 0x0300;
constexpr int TLS1_VERSION = 0x0301;
constexpr int SSL3_VERSION_MAJOR = 3;

// `state`: the role and phase bits, and the one state every version shares.
constexpr int SSL_ST_CONNECT = 0x1000;
constexpr int SSL_ST_ACCEPT = 0x2000;
constexpr int SSL_ST_MASK = 0x0FFF;
constexpr int SSL_ST_INIT = SSL_ST_CONNECT | SSL_ST_ACCEPT;  // in a handshake
constexpr int SSL_ST_BEFORE = 0x4000;
constexpr int SSL_ST_OK = 0x03;
constexpr int SSL_ST_RENEGOTIATE = 0x04 | SSL_ST_INIT;                 // 0x3004
constexpr int SSL_ST_BEFORE_CONNECT = SSL_ST_BEFORE | SSL_ST_CONNECT;  // 0x5000
constexpr int SSL_ST_BEFORE_ACCEPT = SSL_ST_BEFORE | SSL_ST_ACCEPT;    // 0x6000

// `type`: set by the client handshake.
constexpr int SSL_TYPE_CLIENT = 0x1000;

// `io_wait`: why the last call stopped.
constexpr int SSL_NOTHING = 1;
constexpr int SSL_WRITING = 2;
constexpr int SSL_READING = 3;
constexpr int SSL_X509_LOOKUP = 4;

// `read_state` of the record readers.
constexpr int SSL_RS_HEADER = 0xF0;
constexpr int SSL_RS_BODY = 0xF1;
constexpr int SSL_RS_DONE = 0xF2;

// `shutdown` bits.
constexpr int SSL_SENT_SHUTDOWN = 1;
constexpr int SSL_RECEIVED_SHUTDOWN = 2;

// `which` codes of change_cipher_state.
constexpr int SSL3_CC_READ = 0x01;
constexpr int SSL3_CC_WRITE = 0x02;
constexpr int SSL3_CC_CLIENT = 0x10;
constexpr int SSL3_CC_SERVER = 0x20;
constexpr int SSL3_CHANGE_CIPHER_CLIENT_WRITE = SSL3_CC_CLIENT | SSL3_CC_WRITE;  // 18
constexpr int SSL3_CHANGE_CIPHER_CLIENT_READ = SSL3_CC_CLIENT | SSL3_CC_READ;    // 17
constexpr int SSL3_CHANGE_CIPHER_SERVER_WRITE = SSL3_CC_SERVER | SSL3_CC_WRITE;  // 34
constexpr int SSL3_CHANGE_CIPHER_SERVER_READ = SSL3_CC_SERVER | SSL3_CC_READ;    // 33

// Defaults of a new context.
constexpr long SSL_SESSION_CACHE_MAX_SIZE_DEFAULT = 20480;
constexpr long SSL_MAX_CERT_LIST_DEFAULT = 102400;
constexpr int SSL_MAX_SID_CTX_LENGTH = 32;
constexpr int SSL_MAX_SSL_SESSION_ID_LENGTH = 32;
constexpr int SSL_MAX_MASTER_KEY_LENGTH = 48;
constexpr int SSL_MAX_KEY_ARG_LENGTH = 8;

// ---------------------------------------------------------------------------------------
// The protocol method table: one constant table per protocol variant, never freed. Every
// operation of a connection is dispatched through the table its `method` points to.

using SSL_CALLBACK_FN = void (*)();

struct SSL_PROTOCOL_METHOD {
  int version;  // 2, 0x0300 or 0x0301
  int (*new_state)(SSL* s);
  void (*clear_state)(SSL* s);
  void (*free_state)(SSL* s);
  int (*accept)(SSL* s);
  int (*connect)(SSL* s);
  int (*read)(SSL* s, void* buffer, int length);
  int (*peek)(SSL* s, void* buffer, int length);
  int (*write)(SSL* s, const void* buffer, int length);
  int (*shutdown)(SSL* s);
  int (*renegotiate)(SSL* s);
  int (*renegotiate_check)(SSL* s);
  // One handshake message: the body length with *ok = 1, or a result <= 0 with *ok = 0.
  long (*get_message)(SSL* s, int first_state, int next_state, int type, long max, int* ok);
  int (*read_bytes)(SSL* s, int type, unsigned char* buffer, int length, int peek);
  int (*write_bytes)(SSL* s, int type, const void* buffer, int length);
  int (*dispatch_alert)(SSL* s);
  long (*ctrl)(SSL* s, int command, long larg, void* parg);
  long (*ctx_ctrl)(SSL_CTX* ctx, int command, long larg, void* parg);
  const SSL_CIPHER* (*get_cipher_by_code)(const unsigned char* code);
  int (*put_cipher_code)(const SSL_CIPHER* cipher, unsigned char* out);
  int (*pending)(const SSL* s);
  int (*num_ciphers)();
  const SSL_CIPHER* (*get_cipher)(unsigned int index);
  const SSL_PROTOCOL_METHOD* (*get_method_for_version)(int version);
  long (*default_timeout)();
  const SSL_CRYPTO_METHOD* enc_method;
  int (*version_op)();  // the undefined operation in every table
  long (*callback_ctrl)(SSL* s, int command, SSL_CALLBACK_FN callback);
  long (*ctx_callback_ctrl)(SSL_CTX* ctx, int command, SSL_CALLBACK_FN callback);
};

// The record-protection method: one constant record per version, through which the record
// layer, the handshake framing and the state machine reach every cryptographic step.
struct SSL_CRYPTO_METHOD {
  // Direction 1 encrypts the current write record in place, 0 decrypts the read record:
  // 1 success; 0 failure, already reported and alerted; -1 bad block padding (read).
  int (*encrypt_record)(SSL* s, int direction);
  // Writes the MAC of the direction's current record and returns its length; advances
  // that direction's sequence number.
  int (*record_mac)(SSL* s, unsigned char* output, int direction);
  int (*setup_key_block)(SSL* s);
  // Writes the 48-byte master secret and returns 48.
  int (*generate_master_secret)(SSL* s, unsigned char* output, const unsigned char* pre_master, int length);
  int (*change_cipher_state)(SSL* s, int which);
  // A finished value from copies of the running hashes; returns its length.
  int (*final_finish_mac)(SSL* s, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          unsigned char* output);
  int finish_mac_length;
  int (*cert_verify_mac)(SSL* s, EVP_MD_CTX* running, unsigned char* output);
  const char* client_label;
  int client_label_length;
  const char* server_label;
  int server_label_length;
  // The version's wire value of an alert description; -1 when it is not sent.
  int (*alert_map)(int description);
};

// ---------------------------------------------------------------------------------------
// Certificate sets

// Key-type slots of a certificate set and of the server's record in a session.
constexpr int SSL_PKEY_RSA_ENC = 0;
constexpr int SSL_PKEY_RSA_SIGN = 1;
constexpr int SSL_PKEY_DSA_SIGN = 2;
constexpr int SSL_PKEY_DH_RSA = 3;
constexpr int SSL_PKEY_DH_DSA = 4;
constexpr int SSL_PKEY_ECC = 5;
constexpr int SSL_PKEY_NUM = 6;

struct SSL_CERT_SLOT {
  X509* x509;            // one reference
  EVP_PKEY* privatekey;  // one reference
};

using SSL_TMP_RSA_HOOK = RSA* (*)(SSL* s, int is_export, int key_length);
using SSL_TMP_DH_HOOK = DH* (*)(SSL* s, int is_export, int key_length);
using SSL_TMP_EC_HOOK = EC_KEY* (*)(SSL* s, int is_export, int key_length);

// The own certificates and keys of a context or a connection, by key type, and the
// temporary keys. Shared by reference count (lock ssl_cert).
struct SSL_CERT {
  SSL_CERT_SLOT* current_slot;  // points into slots
  int valid;                    // the masks are up to date
  std::uint32_t mask;
  std::uint32_t export_mask;
  RSA* tmp_rsa;
  SSL_TMP_RSA_HOOK tmp_rsa_hook;
  DH* tmp_dh;
  SSL_TMP_DH_HOOK tmp_dh_hook;
  EC_KEY* tmp_ec;
  SSL_TMP_EC_HOOK tmp_ec_hook;
  SSL_CERT_SLOT slots[SSL_PKEY_NUM];
  int references;
};

// What the server sent, kept in its session: the chain as received, its certificate by
// key type and the temporary keys of its key exchange. Shared by reference count (lock
// ssl_sess_cert).
struct SSL_SESS_CERT {
  Stack<X509>* chain;  // server certificate first; every certificate owned
  int peer_slot_index;
  SSL_CERT_SLOT* peer_slot;  // points into peer_slots
  SSL_CERT_SLOT peer_slots[SSL_PKEY_NUM];
  RSA* peer_tmp_rsa;
  DH* peer_tmp_dh;
  EC_KEY* peer_tmp_ec;
  int references;
};

// ---------------------------------------------------------------------------------------
// Sessions

struct SSL_SESSION {
  int ssl_version;
  int key_arg_length;
  unsigned char key_arg[SSL_MAX_KEY_ARG_LENGTH];
  int master_key_length;
  unsigned char master_key[SSL_MAX_MASTER_KEY_LENGTH];
  int session_id_length;
  unsigned char session_id[SSL_MAX_SSL_SESSION_ID_LENGTH];
  int sid_ctx_length;
  unsigned char sid_ctx[SSL_MAX_SID_CTX_LENGTH];
  int not_resumable;
  SSL_SESS_CERT* peer_certs;  // owned
  X509* peer;                 // one reference
  long verify_result;
  int references;  // lock ssl_session
  long timeout;    // seconds
  long time;       // creation, seconds since 1970
  int compression_id;
  const SSL_CIPHER* cipher;
  std::uint32_t cipher_id;
  SSL_CIPHER_STACK* peer_ciphers;  // server side only, owned
  EX_DATA_HOLDER ex_data;          // class 3
  // Position in the context's recency list. The first session's prev and the last one's
  // next point at the context's own head and tail fields, read as sessions: the ends know
  // they are ends without a flag.
  SSL_SESSION* prev;
  SSL_SESSION* next;
};

// ---------------------------------------------------------------------------------------
// Contexts

struct SSL_CTX_STATS {
  int connect;
  int connect_renegotiate;
  int connect_good;
  int accept;
  int accept_renegotiate;
  int accept_good;
  int miss;
  int timeout;
  int cache_full;
  int hit;
  int cb_hit;
};

using SSL_NEW_SESSION_CB = int (*)(SSL* s, SSL_SESSION* session);
using SSL_REMOVE_SESSION_CB = void (*)(SSL_CTX* ctx, SSL_SESSION* session);
using SSL_GET_SESSION_CB = SSL_SESSION* (*)(SSL* s, unsigned char* id, int length, int* copy);
using SSL_APP_VERIFY_CB = int (*)(X509_STORE_CTX* context, void* argument);
using SSL_PASSWORD_CB = int (*)(char* buffer, int size, int rwflag, void* userdata);
using SSL_CLIENT_CERT_CB = int (*)(SSL* s, X509** certificate, EVP_PKEY** key);
using SSL_INFO_CB = void (*)(const SSL* s, int where, int value);
using SSL_MESSAGE_CB = void (*)(int write_p, int version, int content_type, const void* buffer,
                                std::size_t length, SSL* s, void* argument);
using SSL_GENERATE_SESSION_ID_CB = int (*)(const SSL* s, unsigned char* id, unsigned int* length);

struct SSL_CTX {
  const SSL_PROTOCOL_METHOD* method;
  SSL_CIPHER_STACK* cipher_list;        // preference order
  SSL_CIPHER_STACK* cipher_list_by_id;  // the same suites by id
  X509_STORE* cert_store;
  HASH_TABLE* sessions;             // of SSL_SESSION, keyed by version and session id
  long session_cache_size;          // 0 = unlimited
  SSL_SESSION* session_cache_head;  // most recently added
  SSL_SESSION* session_cache_tail;  // oldest
  int session_cache_mode;
  long session_timeout;
  SSL_NEW_SESSION_CB new_session_cb;
  SSL_REMOVE_SESSION_CB remove_session_cb;
  SSL_GET_SESSION_CB get_session_cb;
  SSL_CTX_STATS stats;
  int references;  // lock ssl_ctx
  SSL_APP_VERIFY_CB app_verify_callback;
  void* app_verify_arg;
  SSL_PASSWORD_CB default_passwd_callback;
  void* default_passwd_callback_userdata;
  SSL_CLIENT_CERT_CB client_cert_cb;
  EX_DATA_HOLDER ex_data;  // class 2
  const EVP_MD* md5_v2;    // "ssl2-md5"
  const EVP_MD* md5;       // "ssl3-md5"
  const EVP_MD* sha1;      // "ssl3-sha1"
  Stack<X509>* extra_certs;
  SSL_COMP_STACK* comp_methods;  // the shared list, not owned
  SSL_INFO_CB info_callback;
  Stack<X509_NAME>* client_ca_names;
  unsigned long options;
  unsigned long mode;
  long max_cert_list;
  SSL_CERT* cert;
  int read_ahead;
  SSL_MESSAGE_CB message_callback;
  void* message_callback_arg;
  int verify_mode;
  int sid_ctx_length;
  unsigned char sid_ctx[SSL_MAX_SID_CTX_LENGTH];
  SSL_VERIFY_CALLBACK default_verify_callback;
  SSL_GENERATE_SESSION_ID_CB generate_session_id;
  X509_VERIFY_SETTINGS* verify_param;
  int quiet_shutdown;
  void* client_cert_engine;  // never set: the library has no hardware modules
};

// ---------------------------------------------------------------------------------------
// Connections

using SSL_HANDSHAKE_FN = int (*)(SSL* s);

struct SSL {
  int version;
  int type;
  const SSL_PROTOCOL_METHOD* method;
  BIO* read_channel;
  BIO* write_channel;
  BIO* buffer_channel;  // in front of write_channel while the handshake batches messages
  int io_wait;          // SSL_NOTHING, SSL_WRITING, SSL_READING, SSL_X509_LOOKUP
  int in_handshake;
  SSL_HANDSHAKE_FN handshake_step;  // the method's connect (or accept); null before a role
  int is_server;
  int new_session;
  int quiet_shutdown;
  int shutdown;  // SSL_SENT_SHUTDOWN, SSL_RECEIVED_SHUTDOWN
  int state;
  int read_state;
  BUF_MEM* handshake_buffer;
  unsigned char* handshake_message;  // the current message body inside the buffer
  int handshake_length;
  int handshake_offset;
  unsigned char* packet;
  unsigned int packet_length;
  SSL2_CONN_STATE* v2_state;
  SSL3_CONN_STATE* v3_state;
  int read_ahead;
  SSL_MESSAGE_CB message_callback;
  void* message_callback_arg;
  int session_reused;
  X509_VERIFY_SETTINGS* verify_param;
  SSL_CIPHER_STACK* cipher_list;  // null: the context's
  SSL_CIPHER_STACK* cipher_list_by_id;
  EVP_CIPHER_CTX* read_cipher_ctx;
  const EVP_MD* read_digest;
  COMP_CTX* read_expand;
  EVP_CIPHER_CTX* write_cipher_ctx;
  const EVP_MD* write_digest;
  COMP_CTX* write_compress;
  SSL_CERT* cert;
  int sid_ctx_length;
  unsigned char sid_ctx[SSL_MAX_SID_CTX_LENGTH];
  SSL_SESSION* session;  // one reference
  SSL_GENERATE_SESSION_ID_CB generate_session_id;
  int verify_mode;
  SSL_VERIFY_CALLBACK verify_callback;
  SSL_INFO_CB info_callback;
  int error;
  int error_code;
  SSL_CTX* ctx;  // one reference
  int debug;
  long verify_result;
  EX_DATA_HOLDER ex_data;  // class 1
  Stack<X509_NAME>* client_ca_names;
  int references;  // lock ssl
  unsigned long options;
  unsigned long mode;
  long max_cert_list;
  int client_version;
};

// ---------------------------------------------------------------------------------------
// SSL 3.0 and TLS 1.0 per-connection state

// Record layer limits.
constexpr int SSL3_RT_HEADER_LENGTH = 5;
constexpr int SSL3_RT_MAX_PLAIN_LENGTH = 16384;
constexpr int SSL3_RT_MAX_COMPRESSED_LENGTH = SSL3_RT_MAX_PLAIN_LENGTH + 1024;                 // 17408
constexpr int SSL3_RT_MAX_ENCRYPTED_LENGTH = SSL3_RT_MAX_PLAIN_LENGTH + 2048;                  // 18432
constexpr int SSL3_RT_MAX_PACKET_SIZE = SSL3_RT_MAX_ENCRYPTED_LENGTH + SSL3_RT_HEADER_LENGTH;  // 18437
constexpr int SSL3_RT_MAX_EXTRA = 16384;  // with SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER
constexpr int SSL3_RT_WRITE_BUFFER_SIZE = SSL3_RT_MAX_PACKET_SIZE + SSL3_RT_HEADER_LENGTH + 256;  // 18698
constexpr int SSL3_RT_MAX_MD_SIZE = 64;

// Content types.
constexpr int SSL3_RT_CHANGE_CIPHER_SPEC = 20;
constexpr int SSL3_RT_ALERT = 21;
constexpr int SSL3_RT_HANDSHAKE = 22;
constexpr int SSL3_RT_APPLICATION_DATA = 23;

// Alert levels and the descriptions the engine sends.
constexpr int SSL3_AL_WARNING = 1;
constexpr int SSL3_AL_FATAL = 2;
constexpr int SSL_AD_CLOSE_NOTIFY = 0;
constexpr int SSL_AD_UNEXPECTED_MESSAGE = 10;
constexpr int SSL_AD_BAD_RECORD_MAC = 20;
constexpr int SSL_AD_DECRYPTION_FAILED = 21;
constexpr int SSL_AD_RECORD_OVERFLOW = 22;
constexpr int SSL_AD_DECOMPRESSION_FAILURE = 30;
constexpr int SSL_AD_HANDSHAKE_FAILURE = 40;
constexpr int SSL_AD_NO_CERTIFICATE = 41;
constexpr int SSL_AD_BAD_CERTIFICATE = 42;
constexpr int SSL_AD_UNSUPPORTED_CERTIFICATE = 43;
constexpr int SSL_AD_CERTIFICATE_REVOKED = 44;
constexpr int SSL_AD_CERTIFICATE_EXPIRED = 45;
constexpr int SSL_AD_CERTIFICATE_UNKNOWN = 46;
constexpr int SSL_AD_ILLEGAL_PARAMETER = 47;
constexpr int SSL_AD_UNKNOWN_CA = 48;
constexpr int SSL_AD_ACCESS_DENIED = 49;
constexpr int SSL_AD_DECODE_ERROR = 50;
constexpr int SSL_AD_DECRYPT_ERROR = 51;
constexpr int SSL_AD_EXPORT_RESTRICTION = 60;
constexpr int SSL_AD_PROTOCOL_VERSION = 70;
constexpr int SSL_AD_INSUFFICIENT_SECURITY = 71;
constexpr int SSL_AD_INTERNAL_ERROR = 80;
constexpr int SSL_AD_USER_CANCELLED = 90;
constexpr int SSL_AD_NO_RENEGOTIATION = 100;
// Reasons of received alerts: this base plus the description.
constexpr int SSL_AD_REASON_OFFSET = 1000;

// SSL3_CONN_STATE::flags.
constexpr int SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS = 0x1;
constexpr int SSL3_FLAGS_POP_BUFFER = 0x4;
constexpr int TLS1_FLAGS_TLS_PADDING_BUG = 0x8;

// Raw bytes from or for a channel.
struct SSL3_BUFFER {
  unsigned char* buffer;  // made on first use, kept until free_state
  int length;             // the buffer's size
  int offset;             // where the next bytes start
  int left;               // bytes not yet consumed (read) or written (write)
};

// The record being consumed.
struct SSL3_READ_RECORD {
  int type;
  unsigned int length;   // bytes in the record
  unsigned int offset;   // bytes already handed out
  unsigned char* data;   // the plaintext
  unsigned char* input;  // where the record's bytes are
  unsigned char* comp;   // decompression buffer (never made)
};

// The record being built.
struct SSL3_WRITE_RECORD {
  int type;
  unsigned int length;
  unsigned char* data;
  const unsigned char* input;
};

constexpr int SSL3_MAX_FINISHED_LENGTH = 128;
constexpr int SSL3_MAX_CERT_TYPES = 7;

// Values the handshake works with between messages.
struct SSL3_HANDSHAKE_STATE {
  unsigned char cert_verify_md[2 * 64];               // the certificate-verify digests
  unsigned char finish_md[SSL3_MAX_FINISHED_LENGTH];  // own finished value
  int finish_md_length;
  unsigned char peer_finish_md[SSL3_MAX_FINISHED_LENGTH];  // the finished value the peer must send
  int peer_finish_md_length;
  unsigned long message_size;
  int message_type;
  const SSL_CIPHER* new_cipher;
  DH* dh;        // temporary DH key
  EC_KEY* ecdh;  // temporary EC key
  int next_state;
  int reuse_message;  // the message in the buffer is for the next step
  int cert_request;   // 0 none, 1 send a certificate and a verify, 2 send an empty list
  int cert_type_count;
  unsigned char cert_types[SSL3_MAX_CERT_TYPES];
  Stack<X509_NAME>* ca_names;
  int use_rsa_tmp;
  int key_block_length;
  unsigned char* key_block;  // wiped before release
  const EVP_CIPHER* new_sym_enc;
  const EVP_MD* new_hash;
  const SSL_COMP* new_compression;
};

struct SSL3_CONN_STATE {
  int flags;
  int delayed_write_result;
  unsigned char read_sequence[8];  // big-endian
  unsigned char read_mac_secret[SSL3_RT_MAX_MD_SIZE];
  unsigned char write_sequence[8];
  unsigned char write_mac_secret[SSL3_RT_MAX_MD_SIZE];
  unsigned char server_random[32];
  unsigned char client_random[32];
  int need_empty_fragments;
  int empty_fragment_done;
  SSL3_BUFFER read_buffer;
  SSL3_BUFFER write_buffer;
  SSL3_READ_RECORD read_record;
  SSL3_WRITE_RECORD write_record;
  unsigned char alert_fragment[2];
  unsigned int alert_fragment_length;
  unsigned char handshake_fragment[4];
  unsigned int handshake_fragment_length;
  int write_done;  // bytes of the current application write sent in earlier calls
  // The arguments of an interrupted record write, to check a retry against.
  int pending_length;
  int pending_type;
  int pending_result;
  const unsigned char* pending_buffer;
  EVP_MD_CTX finish_md5;  // running hashes of the handshake messages
  EVP_MD_CTX finish_sha1;
  int change_cipher_spec;  // received; the finished message is awaited
  int warn_alert;
  int fatal_alert;
  int alert_dispatch;  // an alert waits to be written
  unsigned char send_alert[2];
  int renegotiate;
  int total_renegotiations;
  int num_renegotiations;
  int in_read_app_data;
  SSL3_HANDSHAKE_STATE handshake;
  // The record layer's own fields.
  // The keyed MAC states of both directions, made when the keys change.
  kv::ssl::RecordMac read_mac;
  kv::ssl::RecordMac write_mac;
  // Set by the handshake where it expects the peer's change cipher spec (after its own
  // finished message in a full handshake, after the server hello when resuming); a change
  // cipher spec anywhere else is refused. Cleared when one is taken.
  int expect_ccs;
  // A fatal alert was sent or received: every later read and write fails.
  int fatal;
  // Records in a row that carried nothing for the caller (empty records, warning alerts,
  // ignored record types); more than kSsl3MaxIdleRecords ends the connection.
  int idle_records;
};

constexpr int kSsl3MaxIdleRecords = 32;

// ---------------------------------------------------------------------------------------
// Operations of the contexts and connections (the files of this folder).

// Protocol method tables.
const SSL_PROTOCOL_METHOD* ssl3_client_method_table();
const SSL_PROTOCOL_METHOD* tls1_client_method_table();
const SSL_PROTOCOL_METHOD* ssl2_client_method_table();
const SSL_PROTOCOL_METHOD* ssl23_client_method_table();
// The empty record-protection method of the version-flexible and SSL 2.0 tables.
extern const SSL_CRYPTO_METHOD kSslEmptyCryptoMethod;

// The undefined operation, shared by every table entry that this library does not provide:
// "called a function you should not call", result 0. The twins report the void and const
// variants of it.
int ssl_undefined_function(SSL* s);
int ssl_undefined_void_function();
int ssl_undefined_const_function(const SSL* s);

// True when the connection's context can act as a server (no method of this library can).
bool ssl_method_is_server(const SSL_PROTOCOL_METHOD* method);

// Makes the buffering channel on first use and links it in front of the write channel
// (push 1) or makes sure it is not there (push 0). 1, or 0 with "BUF lib".
[[nodiscard]] int ssl_init_wbio_buffer(SSL* s, int push);
// Unlinks the buffering channel from the front of the write channel and frees it alone.
void ssl_free_write_buffer(SSL* s);
// Releases both cipher contexts (cleaned) and the compression contexts.
void ssl_clear_cipher_state(SSL* s);
// Replaces the read and write channels, freeing the old ones that are not kept.
void ssl_set_channels(SSL* s, BIO* read_channel, BIO* write_channel);
// The suite lists a connection offers: its own, else its context's.
SSL_CIPHER_STACK* ssl_get_ciphers(const SSL* s);
SSL_CIPHER_STACK* ssl_get_ciphers_by_id(const SSL* s);

// ---------------------------------------------------------------------------------------
// Sessions and the cache

[[nodiscard]] SSL_SESSION* SSL_SESSION_new();
// Releases one reference; at zero wipes the secrets and frees the session. Null accepted.
void ssl_session_release(SSL_SESSION* session);
// A fresh session for a full client handshake, attached to the connection. 1 or 0.
[[nodiscard]] int ssl_new_client_session(SSL* s);
// 1 when added, 0 when this very session was already there.
int ssl_cache_add(SSL_CTX* ctx, SSL_SESSION* session);
// 1 when the session was in the cache and has been removed.
int ssl_cache_remove(SSL_CTX* ctx, SSL_SESSION* session);
// Removes every session expired at `time` (seconds since 1970); 0 removes all.
void ssl_cache_flush(SSL_CTX* ctx, long time);
// After a completed handshake: mode 1 client, 2 server.
void ssl_cache_new_session(SSL* s, int mode);
// Removes the connection's session from the cache when it was interrupted in a way that
// makes it unsafe to resume; 1 when removed.
int ssl_drop_unsafe_session(SSL* s);

// ---------------------------------------------------------------------------------------
// Certificate sets and the server chain

[[nodiscard]] SSL_CERT* ssl_cert_new();
[[nodiscard]] SSL_CERT* ssl_cert_dup(const SSL_CERT* set);
void ssl_cert_release(SSL_CERT* set);
// Makes a set in *field when it is empty. 1 or 0.
[[nodiscard]] int ssl_cert_inst(SSL_CERT** field);
[[nodiscard]] SSL_SESS_CERT* ssl_sess_cert_new();
void ssl_sess_cert_release(SSL_SESS_CERT* record);
// The key-type slot of a key (or of the certificate's public key when key is null); -1
// for a type without a slot.
int ssl_cert_type(X509* certificate, EVP_PKEY* key);
// Verifies the server chain against the context's store with the "ssl_server" settings;
// stores the result code in verify_result. 1 accepted, 0 rejected.
[[nodiscard]] int ssl_verify_cert_chain(SSL* s, Stack<X509>* chain);
// The extra-data index of verification contexts that holds the connection; -1 if none.
int ssl_verify_index();
[[nodiscard]] int ssl_use_certificate(SSL* s, X509* certificate);
[[nodiscard]] int ssl_use_private_key(SSL* s, EVP_PKEY* key);

// ---------------------------------------------------------------------------------------
// SSL 3.0 and TLS 1.0 entries on the record layer (defined by the record layer's files;
// the method tables point at them).

[[nodiscard]] int ssl3_new_state(SSL* s);
void ssl3_clear_state(SSL* s);
void ssl3_free_state(SSL* s);
[[nodiscard]] int tls1_new_state(SSL* s);  // ssl3_new_state, then tls1_clear_state
void tls1_clear_state(SSL* s);             // ssl3_clear_state, then version 0x0301
int ssl3_read(SSL* s, void* buffer, int length);
int ssl3_peek(SSL* s, void* buffer, int length);
int ssl3_write(SSL* s, const void* buffer, int length);
int ssl3_shutdown(SSL* s);
int ssl3_renegotiate(SSL* s);
int ssl3_renegotiate_check(SSL* s);
long ssl3_get_message(SSL* s, int first_state, int next_state, int type, long max, int* ok);
int ssl3_read_bytes(SSL* s, int type, unsigned char* buffer, int length, int peek);
int ssl3_write_bytes(SSL* s, int type, const void* buffer, int length);
int ssl3_dispatch_alert(SSL* s);
int ssl3_pending(const SSL* s);
void ssl3_queue_alert(SSL* s, int level, int description);
// The record-protection methods of SSL 3.0 and TLS 1.0.
extern const SSL_CRYPTO_METHOD kSsl3CryptoMethod;
extern const SSL_CRYPTO_METHOD kTls1CryptoMethod;

// The SSL 3.0/TLS per-version parts of SSL_ctrl and SSL_CTX_ctrl and of their callback
// setters (this folder).
long ssl3_ctrl(SSL* s, int command, long larg, void* parg);
long ssl3_ctx_ctrl(SSL_CTX* ctx, int command, long larg, void* parg);
long ssl3_callback_ctrl(SSL* s, int command, SSL_CALLBACK_FN callback);
long ssl3_ctx_callback_ctrl(SSL_CTX* ctx, int command, SSL_CALLBACK_FN callback);
long ssl3_default_timeout();

// The session table of a context: keyed by version and session id.
[[nodiscard]] HASH_TABLE* ssl_session_table_new();
// The seconds-since-1970 clock sessions are stamped with.
long ssl_time_now();
