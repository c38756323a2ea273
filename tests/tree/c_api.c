/* A host written in C: the public headers must compile as strict C99 and the shared
 * library must link and answer without any C++ on the host's side. */
#include <kestrav/kestrav.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "c_api: %s\n", what);
    ++failures;
  }
}

/* An encoder of the old style for the DER of NULL: 05 00. */
static int encode_null(void *value, unsigned char **cursor) {
  (void)value;
  if (cursor != NULL && *cursor != NULL) {
    (*cursor)[0] = 0x05;
    (*cursor)[1] = 0x00;
    *cursor += 2;
  }
  return 2;
}

static void host_lock(int mode, int n, const char *file, int line) {
  (void)mode;
  (void)n;
  (void)file;
  (void)line;
}

int main(void) {
  expect(CRYPTO_num_locks() == 39, "CRYPTO_num_locks() is not 39");
  CRYPTO_set_locking_callback(host_lock);
  CRYPTO_set_locking_callback(NULL);
  expect(ERR_get_error() == 0, "ERR_get_error() is not 0 on a thread that made no call");
  CRYPTO_free(NULL);
  expect(ERR_get_error() == 0, "CRYPTO_free(NULL) left an error on the queue");
  {
    /* The seed file lands in the test's working folder and is removed again. */
    static const char seed_file[] = "c_api_seed.rnd";
    unsigned char seed[32];
    int i;
    for (i = 0; i < 32; ++i) seed[i] = (unsigned char)(i * 37);
    RAND_seed(seed, 16);
    RAND_seed(seed + 16, 16);
    expect(RAND_status() == 1, "RAND_status() is not 1 after 32 bytes of seed");
    expect(RAND_write_file(seed_file) == 1024, "RAND_write_file() did not write 1024 bytes");
    expect(RAND_load_file(seed_file, -1) == 1024, "RAND_load_file() did not read the 1024 bytes back");
    expect(RAND_load_file(seed_file, 0) == 0, "RAND_load_file() with a maximum of 0 read something");
    remove(seed_file);
    expect(ERR_get_error() == 0, "the seed calls left an error on the queue");
  }
  expect(EVP_sha1() != NULL, "EVP_sha1() returned null");
  {
    /* SHA-1 of 05 00 (FIPS 180-2), through an encoder the host brings. */
    static const unsigned char expected[20] = {0x6B, 0x91, 0x74, 0x9E, 0xCE, 0xA9, 0xF5, 0x27, 0x97, 0xD5,
                                               0xD7, 0x57, 0x54, 0x32, 0xF9, 0x3D, 0xA9, 0x8E, 0xD9, 0xB6};
    unsigned char md[64];
    unsigned int md_length = 0;
    expect(ASN1_digest(encode_null, EVP_sha1(), NULL, md, &md_length) == 1, "ASN1_digest() failed");
    expect(md_length == 20 && memcmp(md, expected, 20) == 0, "ASN1_digest() gave the wrong SHA-1");
    expect(ASN1_digest(NULL, EVP_sha1(), NULL, md, &md_length) == 0, "ASN1_digest() took a null encoder");
    expect(ERR_get_error() != 0, "ASN1_digest() with a null encoder left no error");
  }
  {
    /* No certificate can be made from C without a connection: the name and digest calls
     * are held to what they promise for absent arguments. */
    char small[4] = {'x', 'x', 'x', 'x'};
    char *text;
    unsigned char md[20];
    expect(X509_NAME_oneline(NULL, small, 4) == small && strcmp(small, "NO ") == 0,
           "X509_NAME_oneline() of no name into 4 bytes is not \"NO \"");
    small[0] = 'x';
    expect(X509_NAME_oneline(NULL, small, 0) == NULL && small[0] == 'x',
           "X509_NAME_oneline() with size 0 wrote to the buffer or returned it");
    text = X509_NAME_oneline(NULL, NULL, 0);
    expect(text != NULL && strcmp(text, "NO X509_NAME") == 0, "X509_NAME_oneline() without a buffer");
    CRYPTO_free(text);
    expect(ERR_get_error() == 0, "X509_NAME_oneline() left an error on the queue");
    expect(X509_get_subject_name(NULL) == NULL, "X509_get_subject_name(NULL) is not null");
    expect(X509_get_issuer_name(NULL) == NULL, "X509_get_issuer_name(NULL) is not null");
    expect(X509_digest(NULL, EVP_sha1(), md, NULL) == 0, "X509_digest(NULL) succeeded");
    expect(ERR_get_error() != 0 && ERR_get_error() != 0 && ERR_get_error() != 0 && ERR_get_error() == 0,
           "the three refusals did not queue one error each");
  }
  /* The texts of verification results, known codes and numbers that name none. */
  expect(strcmp(X509_verify_cert_error_string(0), "ok") == 0, "result 0 is not \"ok\"");
  expect(strcmp(X509_verify_cert_error_string(20), "unable to get local issuer certificate") == 0,
         "result 20 has the wrong text");
  expect(strcmp(X509_verify_cert_error_string(1), "unknown result code") == 0, "result 1 names a text");
  expect(strcmp(X509_verify_cert_error_string(-5), "unknown result code") == 0, "result -5 names a text");
  {
    /* A context and a connection through the shared library, and the five calls beyond the
     * 42: the suite rules, the suite name, closing, releasing a certificate, error texts. */
    SSL_CTX *ctx;
    SSL *s;
    unsigned long code;
    char text[256];
    expect(SSL_library_init() == 1, "SSL_library_init() is not 1");
    SSL_load_error_strings();
    ctx = SSL_CTX_new(TLSv1_client_method());
    expect(ctx != NULL, "SSL_CTX_new() failed");
    if (ctx != NULL) {
      expect(SSL_CTX_ctrl(ctx, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, NULL) == 20480, "the cache size is not 20480");
      expect(SSL_CTX_set_cipher_rules(ctx, "HIGH:!aNULL") == 1, "SSL_CTX_set_cipher_rules(HIGH) failed");
      expect(ERR_get_error() == 0, "narrowing the suites left an error");
      expect(SSL_CTX_set_cipher_rules(ctx, "NO-SUCH-SUITE") == 0, "a rule selecting nothing was taken");
      code = ERR_get_error();
      expect(ERR_GET_LIB(code) == 20, "the refused rule left no SSL error");
      ERR_describe(code, text, sizeof text);
      expect(strncmp(text, "error:", 6) == 0 && strstr(text, ":SSL routines:") != NULL &&
                 strstr(text, "no cipher match") != NULL,
             "ERR_describe() did not give the loaded texts");
      ERR_describe(code, text, 10);
      expect(strlen(text) == 9, "ERR_describe() did not cut to the size");
      s = SSL_new(ctx);
      expect(s != NULL, "SSL_new() failed");
      if (s != NULL) {
        expect(strcmp(SSL_get_suite_name(s), "(NONE)") == 0, "a fresh connection names a suite");
        expect(strcmp(SSL_get_version(s), "TLSv1") == 0, "a TLS connection is not TLSv1");
        expect(SSL_get_peer_certificate(s) == NULL, "a fresh connection has a peer certificate");
        expect(SSL_shutdown(s) == -1 && SSL_get_error(s, -1) == SSL_ERROR_SSL,
               "SSL_shutdown() before a handshake did not fail");
        expect(ERR_get_error() != 0, "SSL_shutdown() before a handshake left no error");
        SSL_free(s);
      }
      SSL_CTX_free(ctx);
    }
    X509_free(NULL);
    expect(ERR_get_error() == 0, "the connection calls left an error on the queue");
  }
  if (failures != 0) return 1;
  printf("c_api: the C interface answers as declared\n");
  return 0;
}
