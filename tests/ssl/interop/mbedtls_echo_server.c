/* A TLS 1.0 echo server on mbedTLS, one of the interop tests' peers.
 *
 * Usage: mbedtls_echo_server PORT CHAIN KEY DHPARAMS SUITE
 *
 * Listens on 127.0.0.1:PORT, speaks TLS 1.0 only with the one suite named (mbedTLS's name,
 * e.g. TLS-RSA-WITH-AES-128-CBC-SHA), serves the certificate chain CHAIN with KEY, keeps a
 * session cache so that clients may resume, and echoes every byte a client sends until the
 * client closes. Connections are served one after another; a failed handshake is printed
 * and the next connection accepted. Runs until it is killed. */
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/dhm.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_cache.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void report(const char* what, int code) {
  char text[200];
  mbedtls_strerror(code, text, sizeof text);
  fprintf(stderr, "mbedtls_echo_server: %s: -0x%04x %s\n", what, (unsigned)-code, text);
}

/* Serves one accepted connection: handshake, then echo until the peer closes. */
static void serve(mbedtls_ssl_context* ssl) {
  int ret;
  unsigned char buffer[16384];
  while ((ret = mbedtls_ssl_handshake(ssl)) != 0) {
    if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) {
      report("handshake", ret);
      return;
    }
  }
  fprintf(stderr, "mbedtls_echo_server: %s %s\n", mbedtls_ssl_get_version(ssl),
          mbedtls_ssl_get_ciphersuite(ssl));
  for (;;) {
    ret = mbedtls_ssl_read(ssl, buffer, sizeof buffer);
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (ret == 0 || ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) break;
    if (ret < 0) {
      report("read", ret);
      return;
    }
    size_t length = (size_t)ret;
    size_t done = 0;
    while (done < length) {
      ret = mbedtls_ssl_write(ssl, buffer + done, length - done);
      if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
      if (ret < 0) {
        report("write", ret);
        return;
      }
      done += (size_t)ret;
    }
  }
  while ((ret = mbedtls_ssl_close_notify(ssl)) == MBEDTLS_ERR_SSL_WANT_WRITE) {
  }
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: mbedtls_echo_server PORT CHAIN KEY DHPARAMS SUITE\n");
    return 2;
  }
  const int suite = mbedtls_ssl_get_ciphersuite_id(argv[5]);
  if (suite == 0) {
    fprintf(stderr, "mbedtls_echo_server: no suite %s\n", argv[5]);
    return 2;
  }
  static int suites[2];
  suites[0] = suite;
  suites[1] = 0;

  mbedtls_net_context listener, client;
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  mbedtls_x509_crt chain;
  mbedtls_pk_context key;
  mbedtls_dhm_context dhm;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_cache_context cache;
  mbedtls_net_init(&listener);
  mbedtls_net_init(&client);
  mbedtls_ssl_init(&ssl);
  mbedtls_ssl_config_init(&conf);
  mbedtls_x509_crt_init(&chain);
  mbedtls_pk_init(&key);
  mbedtls_dhm_init(&dhm);
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_ssl_cache_init(&cache);

  int ret;
  if ((ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, (const unsigned char*)"echo", 4)) !=
          0 ||
      (ret = mbedtls_x509_crt_parse_file(&chain, argv[2])) != 0 ||
      (ret = mbedtls_pk_parse_keyfile(&key, argv[3], NULL)) != 0 ||
      (ret = mbedtls_dhm_parse_dhmfile(&dhm, argv[4])) != 0) {
    report("loading", ret);
    return 1;
  }
  if ((ret = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT)) != 0) {
    report("config", ret);
    return 1;
  }
  mbedtls_ssl_conf_min_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_1);
  mbedtls_ssl_conf_max_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_1);
  mbedtls_ssl_conf_ciphersuites(&conf, suites);
  mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
  mbedtls_ssl_conf_session_cache(&conf, &cache, mbedtls_ssl_cache_get, mbedtls_ssl_cache_set);
  if ((ret = mbedtls_ssl_conf_own_cert(&conf, &chain, &key)) != 0 ||
      (ret = mbedtls_ssl_conf_dh_param_ctx(&conf, &dhm)) != 0 ||
      (ret = mbedtls_ssl_setup(&ssl, &conf)) != 0) {
    report("setup", ret);
    return 1;
  }
  if ((ret = mbedtls_net_bind(&listener, "127.0.0.1", argv[1], MBEDTLS_NET_PROTO_TCP)) != 0) {
    report("bind", ret);
    return 1;
  }
  fprintf(stderr, "mbedtls_echo_server: listening on %s\n", argv[1]);
  for (;;) {
    mbedtls_net_free(&client);
    mbedtls_ssl_session_reset(&ssl);
    if ((ret = mbedtls_net_accept(&listener, &client, NULL, 0, NULL)) != 0) {
      report("accept", ret);
      continue;
    }
    mbedtls_ssl_set_bio(&ssl, &client, mbedtls_net_send, mbedtls_net_recv, NULL);
    serve(&ssl);
  }
}
