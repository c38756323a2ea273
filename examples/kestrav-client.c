/* kestrav-client: a command-line client of the kind a device's host writes, in C99 against
 * the public headers and the shared library only.
 *
 *   kestrav-client [--method auto|tls1|ssl3|ssl2] [--CAfile F] [--CApath D] [--insecure]
 *                  [--ssl2] [--ciphers RULES] [--send TEXT] HOST[:PORT]
 *
 * It connects to HOST (port 443 unless given), runs the handshake and prints a report: the
 * protocol version, the suite, the verification result as a number and its text, the
 * server certificate's subject and issuer, its SHA-1 fingerprint and whether the host name
 * matches its common name. Then it sends the request (an HTTP/1.0 GET of "/", or TEXT as it
 * is), prints the answer and closes with close_notify.
 *
 * Nothing is sent to a server whose chain failed verification or whose common name is not
 * the host name, unless --insecure is given: then the report says so and the client goes on.
 * SSL 2.0 is off unless --ssl2 is given (or --method ssl2, which asks for nothing else).
 *
 * Exit codes: 0 success, 1 handshake, 2 verification or host name, 3 usage, 4 I/O.
 *
 * Sockets go through the small wrapper below (POSIX and Winsock); everything else is the
 * library's public interface. */
#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
/* Lean: the full windows.h brings wincrypt.h, whose X509_NAME macro hides the library's type. */
#define WIN32_LEAN_AND_MEAN
#define _CRT_RAND_S
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#define _POSIX_C_SOURCE 200112L
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <kestrav/kestrav.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { EXIT_OK = 0, EXIT_HANDSHAKE = 1, EXIT_VERIFICATION = 2, EXIT_USAGE = 3, EXIT_IO = 4 };

/* How long the client waits for more of the answer before it ends the connection itself
 * (an echoing server never closes). */
#define IDLE_SECONDS 5

static const char program[] = "kestrav-client";

/* Standard error, once the report so far has reached standard output: the two keep their
 * order when both go to one place. */
static FILE* diagnostics(void) {
  fflush(stdout);
  return stderr;
}

/* ---- sockets: the one part that differs between POSIX and Winsock ------------------- */

#if defined(_WIN32)
typedef SOCKET net_socket;
#define NET_NO_SOCKET INVALID_SOCKET

static int net_start(void) {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
static void net_stop(void) { WSACleanup(); }
static void net_close(net_socket s) { closesocket(s); }
static int net_last_error(void) { return WSAGetLastError(); }
static void net_error_text(int code, char* text, size_t size) {
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)code, 0,
                           text, (DWORD)size, NULL);
  if (n == 0) {
    snprintf(text, size, "system error %d", code);
    return;
  }
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
}
static void net_set_receive_timeout(net_socket s, int seconds) {
  DWORD milliseconds = (DWORD)seconds * 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&milliseconds, (int)sizeof milliseconds);
}
/* Whether the last receive ran into the receive timeout (Winsock: a failure of its own). */
static int net_timed_out(void) { return WSAGetLastError() == WSAETIMEDOUT; }
/* The library takes a socket as an int, as on the device; Winsock's handles fit in one. */
static int net_descriptor(net_socket s) { return (int)s; }
#else
typedef int net_socket;
#define NET_NO_SOCKET (-1)

static int net_start(void) { return 1; }
static void net_stop(void) {}
static void net_close(net_socket s) { close(s); }
static int net_last_error(void) { return errno; }
static void net_error_text(int code, char* text, size_t size) { snprintf(text, size, "%s", strerror(code)); }
static void net_set_receive_timeout(net_socket s, int seconds) {
  struct timeval limit;
  limit.tv_sec = seconds;
  limit.tv_usec = 0;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, (socklen_t)sizeof limit);
}
/* A POSIX receive timeout is a would-block, which the library already reports as a retry. */
static int net_timed_out(void) { return errno == EAGAIN || errno == EWOULDBLOCK; }
static int net_descriptor(net_socket s) { return s; }
#endif

/* Connects a stream socket to host and port, trying every address the name gives. On
 * failure returns NET_NO_SOCKET with the reason in why. */
static net_socket net_connect(const char* host, const char* port, char* why, size_t why_size) {
  struct addrinfo hints;
  struct addrinfo* found = NULL;
  struct addrinfo* a;
  net_socket s = NET_NO_SOCKET;
  int status;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  status = getaddrinfo(host, port, &hints, &found);
  if (status != 0) {
    snprintf(why, why_size, "cannot resolve %s: %s", host, gai_strerror(status));
    return NET_NO_SOCKET;
  }
  snprintf(why, why_size, "no address for %s", host);
  for (a = found; a != NULL; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == NET_NO_SOCKET) continue;
    if (connect(s, a->ai_addr, (int)a->ai_addrlen) == 0) break;
    {
      char text[160];
      net_error_text(net_last_error(), text, sizeof text);
      snprintf(why, why_size, "cannot connect to %s port %s: %s", host, port, text);
    }
    net_close(s);
    s = NET_NO_SOCKET;
  }
  freeaddrinfo(found);
  return s;
}

/* ---- the numbered locks, for a host that calls the library from several threads ------ */

#if defined(_WIN32)
typedef CRITICAL_SECTION host_mutex;
static int mutex_init(host_mutex* m) {
  InitializeCriticalSection(m);
  return 1;
}
static void mutex_lock(host_mutex* m) { EnterCriticalSection(m); }
static void mutex_unlock(host_mutex* m) { LeaveCriticalSection(m); }
static void mutex_destroy(host_mutex* m) { DeleteCriticalSection(m); }
#else
typedef pthread_mutex_t host_mutex;
static int mutex_init(host_mutex* m) { return pthread_mutex_init(m, NULL) == 0; }
static void mutex_lock(host_mutex* m) { pthread_mutex_lock(m); }
static void mutex_unlock(host_mutex* m) { pthread_mutex_unlock(m); }
static void mutex_destroy(host_mutex* m) { pthread_mutex_destroy(m); }
#endif

static host_mutex* locks = NULL;
static int lock_count = 0;

/* Readers and writers take the same mutex: simple, and the library holds locks briefly. */
static void host_lock(int mode, int n, const char* file, int line) {
  (void)file;
  (void)line;
  if (n < 0 || n >= lock_count) return;
  if (mode & CRYPTO_MODE_LOCK)
    mutex_lock(&locks[n]);
  else
    mutex_unlock(&locks[n]);
}

static int install_locks(void) {
  int n = CRYPTO_num_locks();
  int i;
  locks = (host_mutex*)calloc((size_t)n, sizeof *locks);
  if (locks == NULL) return 0;
  for (i = 0; i < n; ++i) {
    if (!mutex_init(&locks[i])) break;
  }
  lock_count = i;
  if (i < n) return 0;
  CRYPTO_set_locking_callback(host_lock);
  return 1;
}

static void remove_locks(void) {
  int i;
  CRYPTO_set_locking_callback(NULL);
  for (i = 0; i < lock_count; ++i) mutex_destroy(&locks[i]);
  free(locks);
  locks = NULL;
  lock_count = 0;
}

/* ---- the random pool ------------------------------------------------------------------ */

/* Seeds the pool from the system's generator and, when RANDFILE names one, from the seed
 * file of the last run. 1 when the pool counts as seeded. */
static int seed_pool(const char* seed_file) {
#if defined(_WIN32)
  int i;
  for (i = 0; i < 16; ++i) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) break;
    RAND_seed(&word, (int)sizeof word);
  }
#else
  RAND_load_file("/dev/urandom", 32);
#endif
  if (seed_file != NULL) RAND_load_file(seed_file, -1);
  return RAND_status();
}

/* ---- reporting ------------------------------------------------------------------------ */

/* Prints the error first, already taken from the queue (0 for none), and the rest of the
 * calling thread's error queue, oldest first, emptying it. */
static void print_errors_from(unsigned long first) {
  unsigned long code = first != 0 ? first : ERR_get_error();
  for (; code != 0; code = ERR_get_error()) {
    char text[256];
    ERR_describe(code, text, sizeof text);
    fprintf(diagnostics(), "%s:   %s\n", program, text);
  }
}

static void print_errors(void) { print_errors_from(0); }

static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

static int same_text_ignoring_case(const char* a, const char* b, size_t length) {
  size_t i;
  for (i = 0; i < length; ++i) {
    if (lower((unsigned char)a[i]) != lower((unsigned char)b[i])) return 0;
  }
  return 1;
}

/* The value of the last CN entry of a one-line name ("/O=Example/CN=www.example.com"),
 * copied into out; 0 when the name has none. A value ends at the next "/KEY=" entry. */
static int common_name(const char* oneline, char* out, size_t size) {
  const char* start = NULL;
  const char* p;
  const char* end;
  size_t length;
  for (p = oneline; (p = strstr(p, "/CN=")) != NULL; ++p) start = p + 4;
  if (start == NULL) return 0;
  for (end = start; *end != '\0'; ++end) {
    if (*end == '/') {
      const char* k = end + 1;
      while ((*k >= 'A' && *k <= 'Z') || (*k >= 'a' && *k <= 'z') || (*k >= '0' && *k <= '9') || *k == '.')
        ++k;
      if (k > end + 1 && *k == '=') break;
    }
  }
  length = (size_t)(end - start);
  if (length + 1 > size) return 0;
  memcpy(out, start, length);
  out[length] = '\0';
  return 1;
}

static int is_address_literal(const char* host) {
  const char* p;
  int only_digits_and_dots = 1;
  if (strchr(host, ':') != NULL) return 1;
  for (p = host; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '.')) only_digits_and_dots = 0;
  }
  return only_digits_and_dots;
}

/* Whether host matches the common name: the same text ignoring case, or a name of the form
 * "*.rest" (rest holding a dot) that stands for exactly one leftmost label of a host name
 * (never of an address). */
static int host_matches(const char* host, const char* name) {
  size_t host_length = strlen(host);
  size_t name_length = strlen(name);
  if (host_length == 0) return 0;
  if (host[host_length - 1] == '.') --host_length; /* a fully qualified "example.com." */
  if (name_length == host_length && same_text_ignoring_case(host, name, host_length)) return 1;
  if (name_length > 2 && name[0] == '*' && name[1] == '.' && strchr(name + 2, '.') != NULL &&
      !is_address_literal(host)) {
    const char* dot = (const char*)memchr(host, '.', host_length);
    size_t rest_length;
    if (dot == NULL || dot == host) return 0;
    rest_length = host_length - (size_t)(dot - host);
    return rest_length == name_length - 1 && same_text_ignoring_case(dot, name + 1, rest_length);
  }
  return 0;
}

/* Prints one name line of the report; 1 when the text could be made. */
static int print_name(const char* label, const X509_NAME* name, char** text_out) {
  char* text = X509_NAME_oneline(name, NULL, 0);
  if (text == NULL) {
    printf("%s: (unreadable)\n", label);
    return 0;
  }
  printf("%s: %s\n", label, text);
  if (text_out != NULL)
    *text_out = text;
  else
    CRYPTO_free(text);
  return 1;
}

/* ---- the command line ----------------------------------------------------------------- */

struct options {
  const char* method;
  const char* ca_file;
  const char* ca_path;
  const char* ciphers;
  const char* send;
  int insecure;
  int ssl2;
  char host[256];
  char port[8];
};

static void usage(FILE* out) {
  fprintf(out,
          "usage: %s [--method auto|tls1|ssl3|ssl2] [--CAfile F] [--CApath D] [--insecure]\n"
          "       [--ssl2] [--ciphers RULES] [--send TEXT] HOST[:PORT]\n"
          "  --method   protocol: auto (the highest both sides speak; default), tls1, ssl3, ssl2\n"
          "  --CAfile   PEM file of trusted certificates\n"
          "  --CApath   hashed directory of trusted certificates (see kestrav-rehash)\n"
          "             (without either: SSL_CERT_FILE and SSL_CERT_DIR)\n"
          "  --insecure report a failed verification or host name check and go on\n"
          "  --ssl2     allow SSL 2.0 (off by default)\n"
          "  --ciphers  suite rules, for example \"HIGH:!aNULL\"\n"
          "  --send     the request to send instead of an HTTP/1.0 GET of \"/\"\n"
          "exit codes: 0 success, 1 handshake, 2 verification or host name, 3 usage, 4 I/O\n",
          program);
}

/* Splits HOST[:PORT], "[v6-address]:PORT" or a bare v6 address. 1 on success. */
static int parse_target(const char* target, struct options* o) {
  const char* host = target;
  size_t host_length;
  const char* port = NULL;
  const char* p;
  unsigned long number = 0;
  if (target[0] == '[') {
    const char* close = strchr(target, ']');
    if (close == NULL) return 0;
    host = target + 1;
    host_length = (size_t)(close - host);
    if (close[1] == ':')
      port = close + 2;
    else if (close[1] != '\0')
      return 0;
  } else {
    const char* colon = strrchr(target, ':');
    if (colon != NULL && strchr(target, ':') == colon) {
      host_length = (size_t)(colon - target);
      port = colon + 1;
    } else {
      host_length = strlen(target);
    }
  }
  if (host_length == 0 || host_length >= sizeof o->host) return 0;
  memcpy(o->host, host, host_length);
  o->host[host_length] = '\0';
  if (port == NULL) {
    strcpy(o->port, "443");
    return 1;
  }
  if (*port == '\0' || strlen(port) > 5) return 0;
  for (p = port; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    number = number * 10 + (unsigned long)(*p - '0');
  }
  if (number == 0 || number > 65535) return 0;
  snprintf(o->port, sizeof o->port, "%lu", number);
  return 1;
}

/* Reads the command line; EXIT_OK, EXIT_USAGE, or -1 after --help. */
static int parse_options(int argc, char** argv, struct options* o) {
  int i;
  const char* target = NULL;
  memset(o, 0, sizeof *o);
  o->method = "auto";
  for (i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char** value = NULL;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      usage(stdout);
      return -1;
    }
    if (strcmp(arg, "--insecure") == 0) {
      o->insecure = 1;
      continue;
    }
    if (strcmp(arg, "--ssl2") == 0) {
      o->ssl2 = 1;
      continue;
    }
    if (strcmp(arg, "--method") == 0)
      value = &o->method;
    else if (strcmp(arg, "--CAfile") == 0)
      value = &o->ca_file;
    else if (strcmp(arg, "--CApath") == 0)
      value = &o->ca_path;
    else if (strcmp(arg, "--ciphers") == 0)
      value = &o->ciphers;
    else if (strcmp(arg, "--send") == 0)
      value = &o->send;
    if (value != NULL) {
      if (i + 1 >= argc) {
        fprintf(diagnostics(), "%s: %s needs a value\n", program, arg);
        return EXIT_USAGE;
      }
      *value = argv[++i];
      continue;
    }
    if (arg[0] == '-' && arg[1] != '\0') {
      fprintf(diagnostics(), "%s: unknown option %s\n", program, arg);
      return EXIT_USAGE;
    }
    if (target != NULL) {
      fprintf(diagnostics(), "%s: one HOST[:PORT] only (%s and %s)\n", program, target, arg);
      return EXIT_USAGE;
    }
    target = arg;
  }
  if (target == NULL) {
    fprintf(diagnostics(), "%s: no HOST[:PORT] given\n", program);
    return EXIT_USAGE;
  }
  if (!parse_target(target, o)) {
    fprintf(diagnostics(), "%s: bad HOST[:PORT]: %s\n", program, target);
    return EXIT_USAGE;
  }
  if (strcmp(o->method, "auto") != 0 && strcmp(o->method, "tls1") != 0 && strcmp(o->method, "ssl3") != 0 &&
      strcmp(o->method, "ssl2") != 0) {
    fprintf(diagnostics(), "%s: unknown method %s (auto, tls1, ssl3, ssl2)\n", program, o->method);
    return EXIT_USAGE;
  }
  return EXIT_OK;
}

static const SSL_PROTOCOL_METHOD* chosen_method(const char* name) {
  if (strcmp(name, "tls1") == 0) return TLSv1_client_method();
  if (strcmp(name, "ssl3") == 0) return SSLv3_client_method();
  if (strcmp(name, "ssl2") == 0) return SSLv2_client_method();
  return SSLv23_client_method();
}

/* ---- one connection ------------------------------------------------------------------- */

/* Sends the whole request; 1 on success. */
static int send_request(SSL* ssl, const char* bytes, size_t length) {
  while (length > 0) {
    int chunk = length > 16384 ? 16384 : (int)length;
    int n = SSL_write(ssl, bytes, chunk);
    if (n <= 0) {
      fprintf(diagnostics(), "%s: sending the request failed (SSL_get_error %d)\n", program,
              SSL_get_error(ssl, n));
      print_errors();
      return 0;
    }
    bytes += n;
    length -= (size_t)n;
  }
  return 1;
}

/* Prints the answer until the server closes or goes quiet; 1 unless reading failed. */
static int print_answer(SSL* ssl) {
  unsigned long total = 0;
  char quiet[64];
  const char* end = "the server closed with close_notify";
  printf("---- answer ----\n");
  for (;;) {
    char buffer[4096];
    int n = SSL_read(ssl, buffer, (int)sizeof buffer);
    int why;
    unsigned long first;
    if (n > 0) {
      fwrite(buffer, 1, (size_t)n, stdout);
      total += (unsigned long)n;
      continue;
    }
    why = SSL_get_error(ssl, n);
    if (why == SSL_ERROR_ZERO_RETURN) break;
    if (why == SSL_ERROR_WANT_READ || (why == SSL_ERROR_SYSCALL && n < 0 && net_timed_out())) {
      snprintf(quiet, sizeof quiet, "nothing more for %d seconds", IDLE_SECONDS);
      end = quiet;
      break;
    }
    first = ERR_get_error();
    if (why == SSL_ERROR_SYSCALL && n == 0 && first == 0) {
      end = "the server closed without close_notify: the answer may be cut short";
      break;
    }
    fprintf(diagnostics(), "%s: reading the answer failed (SSL_get_error %d)\n", program, why);
    print_errors_from(first);
    return 0;
  }
  printf("\n---- end of answer: %lu bytes, %s ----\n", total, end);
  return 1;
}

/* Reports on the finished handshake; returns EXIT_OK, or EXIT_VERIFICATION when the client
 * must not go on. */
static int report(SSL* ssl, const struct options* o) {
  long result = SSL_get_verify_result(ssl);
  X509* peer = SSL_get_peer_certificate(ssl);
  char* subject = NULL;
  char* issuer = NULL;
  char name[256];
  int verdict = EXIT_OK;
  printf("protocol: %s\n", SSL_get_version(ssl));
  printf("suite: %s\n", SSL_get_suite_name(ssl));
  printf("verification: %ld (%s)\n", result, X509_verify_cert_error_string(result));
  if (peer == NULL) {
    printf("certificate: none\n");
    fprintf(diagnostics(), "%s: the server sent no certificate: it is not authenticated\n", program);
    return o->insecure ? EXIT_OK : EXIT_VERIFICATION;
  }
  print_name("subject", X509_get_subject_name(peer), &subject);
  print_name("issuer", X509_get_issuer_name(peer), &issuer);
  {
    unsigned char md[20];
    unsigned int length = 0;
    if (X509_digest(peer, EVP_sha1(), md, &length) == 1 && length == sizeof md) {
      unsigned int i;
      printf("SHA-1 fingerprint: ");
      for (i = 0; i < length; ++i) printf("%02X%s", md[i], i + 1 < length ? ":" : "\n");
    } else {
      printf("SHA-1 fingerprint: (failed)\n");
      print_errors();
    }
  }
  if (result != 0) {
    fprintf(diagnostics(),
            "%s: verification failed: certificate \"%s\" issued by \"%s\": check %ld, \"%s\"\n", program,
            subject != NULL ? subject : "?", issuer != NULL ? issuer : "?", result,
            X509_verify_cert_error_string(result));
    verdict = EXIT_VERIFICATION;
  }
  if (subject != NULL && common_name(subject, name, sizeof name)) {
    if (host_matches(o->host, name)) {
      printf("host name: %s matches the common name %s\n", o->host, name);
    } else {
      printf("host name: %s does not match the common name %s\n", o->host, name);
      fprintf(diagnostics(), "%s: the host name %s does not match the certificate's common name %s\n",
              program, o->host, name);
      verdict = EXIT_VERIFICATION;
    }
  } else {
    printf("host name: %s, but the certificate has no common name\n", o->host);
    fprintf(diagnostics(), "%s: the certificate has no common name to match %s\n", program, o->host);
    verdict = EXIT_VERIFICATION;
  }
  CRYPTO_free(subject);
  CRYPTO_free(issuer);
  X509_free(peer);
  if (verdict != EXIT_OK && o->insecure) {
    fprintf(diagnostics(), "%s: going on all the same (--insecure)\n", program);
    verdict = EXIT_OK;
  }
  return verdict;
}

/* Connects, runs the handshake, reports, exchanges the request and closes. */
static int run(const struct options* o) {
  SSL_CTX* ctx = NULL;
  SSL* ssl = NULL;
  net_socket s = NET_NO_SOCKET;
  int status = EXIT_OK;
  char why[512];
  int ret;

  ctx = SSL_CTX_new(chosen_method(o->method));
  if (ctx == NULL) {
    fprintf(diagnostics(), "%s: cannot make a context\n", program);
    print_errors();
    return EXIT_HANDSHAKE;
  }
  /* SSL 2.0 only when asked for; asking for the SSL 2.0 method is asking for it. */
  if (!o->ssl2 && strcmp(o->method, "ssl2") != 0) SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, SSL_OP_NO_SSLv2, NULL);
  /* The library verifies every chain and keeps the result; the client decides on it after
   * the handshake, so that a refusal can name the certificate, and it sends nothing to a
   * server it has not accepted. */
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, NULL);
  if (o->ca_file != NULL || o->ca_path != NULL) {
    if (!SSL_CTX_load_verify_locations(ctx, o->ca_file, o->ca_path)) {
      fprintf(diagnostics(), "%s: cannot load the trusted certificates (%s%s%s)\n", program,
              o->ca_file != NULL ? o->ca_file : "", o->ca_file != NULL && o->ca_path != NULL ? ", " : "",
              o->ca_path != NULL ? o->ca_path : "");
      print_errors();
      status = EXIT_IO;
      goto done;
    }
  } else if (!SSL_CTX_set_default_verify_paths(ctx)) {
    print_errors(); /* no default trust: every chain will fail to verify */
  }
  if (o->ciphers != NULL && !SSL_CTX_set_cipher_rules(ctx, o->ciphers)) {
    fprintf(diagnostics(), "%s: the suite rules \"%s\" select nothing\n", program, o->ciphers);
    print_errors();
    status = EXIT_USAGE;
    goto done;
  }

  s = net_connect(o->host, o->port, why, sizeof why);
  if (s == NET_NO_SOCKET) {
    fprintf(diagnostics(), "%s: %s\n", program, why);
    status = EXIT_IO;
    goto done;
  }
  net_set_receive_timeout(s, IDLE_SECONDS);
  printf("connected to %s port %s\n", o->host, o->port);

  ssl = SSL_new(ctx);
  if (ssl == NULL || !SSL_set_fd(ssl, net_descriptor(s))) {
    fprintf(diagnostics(), "%s: cannot make a connection\n", program);
    print_errors();
    status = EXIT_HANDSHAKE;
    goto done;
  }
  ret = SSL_connect(ssl);
  if (ret != 1) {
    int kind = SSL_get_error(ssl, ret);
    unsigned long first = ERR_get_error();
    fprintf(diagnostics(), "%s: the handshake failed (SSL_get_error %d)\n", program, kind);
    if (first == 0) {
      /* Nothing queued: the server went away, or did not answer in time. */
      fprintf(diagnostics(), "%s:   the server closed the connection or did not answer\n", program);
    } else {
      print_errors_from(first);
    }
    status = EXIT_HANDSHAKE;
    goto done;
  }

  status = report(ssl, o);
  if (status == EXIT_OK) {
    char request[512];
    const char* bytes = o->send;
    size_t length;
    if (bytes == NULL) {
      snprintf(request, sizeof request, "GET / HTTP/1.0\r\nHost: %s\r\n\r\n", o->host);
      bytes = request;
    }
    length = strlen(bytes);
    fflush(stdout);
    if (!send_request(ssl, bytes, length) || !print_answer(ssl)) status = EXIT_IO;
  }
  /* close_notify, also after a refusal; the server's own is not awaited. SSL 2.0 has no
   * closing message: there the connection just ends. */
  ret = SSL_shutdown(ssl);
  if (ret < 0) {
    print_errors();
  } else if (strcmp(SSL_get_version(ssl), "SSLv2") == 0) {
    printf("closed (SSL 2.0 has no close_notify)\n");
  } else {
    printf("closed with close_notify\n");
  }

done:
  fflush(stdout);
  SSL_free(ssl);
  if (s != NET_NO_SOCKET) net_close(s);
  SSL_CTX_free(ctx);
  return status;
}

int main(int argc, char** argv) {
  struct options o;
  const char* seed_file = getenv("RANDFILE");
  int status = parse_options(argc, argv, &o);
  if (status < 0) return EXIT_OK;
  if (status != EXIT_OK) {
    usage(diagnostics());
    return status;
  }

  if (!install_locks()) {
    fprintf(diagnostics(), "%s: cannot make the locks\n", program);
    return EXIT_IO;
  }
  SSL_library_init();
  SSL_load_error_strings();
  if (!seed_pool(seed_file)) {
    fprintf(diagnostics(), "%s: the random pool could not be seeded\n", program);
    print_errors();
    remove_locks();
    return EXIT_IO;
  }
  if (!net_start()) {
    fprintf(diagnostics(), "%s: the sockets could not be started\n", program);
    remove_locks();
    return EXIT_IO;
  }
  status = run(&o);
  net_stop();
  if (seed_file != NULL && RAND_write_file(seed_file) <= 0) print_errors();
  remove_locks();
  return status;
}
