// The control commands of contexts and connections: those every method shares are answered
// here, the rest by the method's own ctrl entries (SSL 3.0/TLS below; SSL 2.0 with the
// method tables).
#include "crypto/bn/bn.h"
#include "crypto/dh/dh.h"
#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl_local.h"

namespace {

// The reason the temporary elliptic-curve key commands give when there is no key to
// install or it cannot be made; it has no text.
constexpr int kReasonNoEcKey = 43;

// Widens an int statistics field to the long that a control command returns.
long counter(int value) { return value; }

// A temporary RSA key is wanted when there is none and the encryption key is missing or
// too long for an export suite (512 bits).
long need_tmp_rsa(const SSL_CERT* set) {
  // With no certificate set the answer is 0, the same as when no temporary key is wanted.
  if (set == nullptr) return 0;
  if (set->tmp_rsa != nullptr) return 0;
  const EVP_PKEY* key = set->slots[SSL_PKEY_RSA_ENC].privatekey;
  // The size is in bytes, so the limit is 64: a 512-bit key gives 64 and needs no temporary key, a
  // 513-bit key gives 65 and does. A missing key is tested first, so the size is never asked of a
  // null pointer.
  return key == nullptr || EVP_PKEY_size(key) > 512 / 8 ? 1 : 0;
}

// Takes a reference on the RSA key: a temporary key is never changed once made.
long set_tmp_rsa(SSL_CERT* set, RSA* rsa, int function) {
  if (rsa == nullptr) {
    KV_ERR(ERR_LIB_SSL, function, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The new reference comes before the old key is released: if the caller passes the key already
  // installed, releasing first could destroy it. The caller keeps its own reference.
  if (RSA_up_ref(rsa) <= 0) {
    KV_ERR(ERR_LIB_SSL, function, ERR_R_RSA_LIB);
    return 0;
  }
  RSA_free(set->tmp_rsa);
  set->tmp_rsa = rsa;
  return 1;
}

// A copy of the DH parameters (and of a key pair they carry); unless each key is to be
// used once, a key pair is made now.
long set_tmp_dh(SSL_CERT* set, DH* dh, unsigned long options, int function) {
  if (dh == nullptr) {
    KV_ERR(ERR_LIB_SSL, function, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Only the parameters come over in this call; the two halves of a key pair are copied one by one
  // below.
  DH* copy = DHparams_dup(dh);
  if (copy == nullptr) {
    KV_ERR(ERR_LIB_SSL, function, ERR_R_DH_LIB);
    return 0;
  }
  bool ok = true;
  // Each duplicate is stored in the copy before it is tested, so freeing the copy on failure also
  // frees whatever was already duplicated. Once a step fails, ok stays false and the later steps
  // are skipped.
  if (dh->pub_key != nullptr) ok = (copy->pub_key = BN_dup(dh->pub_key)) != nullptr;
  if (ok && dh->priv_key != nullptr) ok = (copy->priv_key = BN_dup(dh->priv_key)) != nullptr;
  // With SSL_OP_SINGLE_DH_USE set, the copy keeps just the parameters and any key pair the caller
  // supplied.
  if (ok && (options & SSL_OP_SINGLE_DH_USE) == 0) ok = DH_generate_key(copy) != 0;
  if (!ok) {
    DH_free(copy);
    KV_ERR(ERR_LIB_SSL, function, ERR_R_DH_LIB);
    return 0;
  }
  // The old key goes only after all steps have worked, so a failed call leaves the earlier
  // temporary key in force.
  DH_free(set->tmp_dh);
  set->tmp_dh = copy;
  return 1;
}

// The context takes a copy of the EC key, the connection one more reference on it; unless
// each key is to be used once, a key pair is made now.
long set_tmp_ec(SSL_CERT* set, EC_KEY* key, bool copy, unsigned long options, int function) {
  if (key == nullptr) {
    // The same missing key is reported with a different reason for a context (copy true) than for
    // a connection.
    KV_ERR(ERR_LIB_SSL, function, copy ? kReasonNoEcKey : ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_KEY* taken = nullptr;
  // Both branches leave taken holding one reference that belongs to this function, so the single
  // free in the failure path below suits either case.
  if (copy) {
    taken = EC_KEY_dup(key);
    if (taken == nullptr) {
      KV_ERR(ERR_LIB_SSL, function, ERR_R_EC_LIB);
      return 0;
    }
  } else {
    if (EC_KEY_up_ref(key) != 1) {
      KV_ERR(ERR_LIB_SSL, function, kReasonNoEcKey);
      return 0;
    }
    taken = key;
  }
  // For a connection, taken is the caller's own object, so the key pair is generated inside the
  // key the caller still holds; for a context only the duplicate changes.
  if ((options & SSL_OP_SINGLE_ECDH_USE) == 0 && !EC_KEY_generate_key(taken)) {
    EC_KEY_free(taken);
    KV_ERR(ERR_LIB_SSL, function, kReasonNoEcKey);
    return 0;
  }
  // Ownership of taken passes to the certificate set here, and no step after this can fail.
  EC_KEY_free(set->tmp_ec);
  set->tmp_ec = taken;
  return 1;
}

}  // namespace

// The context commands that SSL_CTX_ctrl does not answer itself, for both SSL 3.0 and TLS 1.0,
// whose tables share this entry. Setters give 1 on success and 0 on failure. For
// SSL_CTRL_NEED_TMP_RSA a 0 is an answer, not a failure, and queues no error.
long ssl3_ctx_ctrl(SSL_CTX* ctx, int command, long larg, void* parg) {
  switch (command) {
    case SSL_CTRL_NEED_TMP_RSA:
      return need_tmp_rsa(ctx->cert);
    case SSL_CTRL_SET_TMP_RSA:
      return set_tmp_rsa(ctx->cert, static_cast<RSA*>(parg), SSL_F_SSL3_CTX_CTRL);
    case SSL_CTRL_SET_TMP_DH:
      return set_tmp_dh(ctx->cert, static_cast<DH*>(parg), ctx->options, SSL_F_SSL3_CTX_CTRL);
    case SSL_CTRL_SET_TMP_ECDH:
      return set_tmp_ec(ctx->cert, static_cast<EC_KEY*>(parg), true, ctx->options, SSL_F_SSL3_CTX_CTRL);
    case SSL_CTRL_SET_TMP_RSA_CB:
    case SSL_CTRL_SET_TMP_DH_CB:
    case SSL_CTRL_SET_TMP_ECDH_CB:
      // Installing a callback through this entry queues an error, unlike an unknown command, which
      // just gives 0.
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CTX_CTRL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return 0;
    case SSL_CTRL_EXTRA_CHAIN_CERT: {
      X509* certificate = static_cast<X509*>(parg);
      if (certificate == nullptr) return 0;
      // The list is made on the first certificate. If the push below then fails, the empty list
      // stays with the context and the next call uses it.
      if (ctx->extra_certs == nullptr) {
        ctx->extra_certs = Stack<X509>::make();
        if (ctx->extra_certs == nullptr) {
          KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CTX_CTRL, ERR_R_MALLOC_FAILURE);
          return 0;
        }
      }
      // No reference is taken on the certificate here, so the caller must not count on this
      // function having added one.
      if (!ctx->extra_certs->push(certificate)) {
        KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CTX_CTRL, ERR_R_MALLOC_FAILURE);
        return 0;
      }
      return 1;
    }
    default:
      static_cast<void>(larg);
      return 0;
  }
}

// The connection's counterpart of ssl3_ctx_ctrl, reached through SSL_ctrl's default case.
// Temporary keys go into the connection's certificate set, and the session and renegotiation
// queries read the connection's own state.
long ssl3_ctrl(SSL* s, int command, long larg, void* parg) {
  switch (command) {
    case SSL_CTRL_NEED_TMP_RSA:
      return need_tmp_rsa(s->cert);
    case SSL_CTRL_SET_TMP_RSA:
    case SSL_CTRL_SET_TMP_DH:
    case SSL_CTRL_SET_TMP_ECDH: {
      // Tested before ssl_cert_inst, so a null argument fails without touching the certificate
      // set. The null tests inside the set_tmp functions therefore do not fire on this path.
      if (parg == nullptr) {
        KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CTRL, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      // The call gets the address of s->cert and so can put another set there; the setters below
      // must read s->cert after it, not from a pointer saved earlier.
      if (!ssl_cert_inst(&s->cert)) return 0;
      if (command == SSL_CTRL_SET_TMP_RSA)
        return set_tmp_rsa(s->cert, static_cast<RSA*>(parg), SSL_F_SSL3_CTRL);
      if (command == SSL_CTRL_SET_TMP_DH) {
        return set_tmp_dh(s->cert, static_cast<DH*>(parg), s->options, SSL_F_SSL3_CTRL);
      }
      // Passing false shares the caller's EC key by reference, where the context entry duplicates
      // it.
      return set_tmp_ec(s->cert, static_cast<EC_KEY*>(parg), false, s->options, SSL_F_SSL3_CTRL);
    }
    case SSL_CTRL_SET_TMP_RSA_CB:
    case SSL_CTRL_SET_TMP_DH_CB:
    case SSL_CTRL_SET_TMP_ECDH_CB:
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CTRL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return 0;
    case SSL_CTRL_GET_SESSION_REUSED:
      return s->session_reused;
    case SSL_CTRL_GET_NUM_RENEGOTIATIONS:
      // Without SSL 3.0 state there is nothing to count, so this query and the ones below answer
      // 0.
      return s->v3_state != nullptr ? s->v3_state->num_renegotiations : 0;
    case SSL_CTRL_CLEAR_NUM_RENEGOTIATIONS: {
      if (s->v3_state == nullptr) return 0;
      // The count is saved before it is cleared, because the command returns the old value. The
      // total count is not reset.
      const long old = s->v3_state->num_renegotiations;
      s->v3_state->num_renegotiations = 0;
      return old;
    }
    case SSL_CTRL_GET_TOTAL_RENEGOTIATIONS:
      return s->v3_state != nullptr ? s->v3_state->total_renegotiations : 0;
    case SSL_CTRL_GET_FLAGS:
      return s->v3_state != nullptr ? s->v3_state->flags : 0;
    default:
      static_cast<void>(larg);
      return 0;
  }
}

// The callback entries of the SSL 3.0 and TLS 1.0 tables accept no command: they install nothing
// and return 0 without queuing an error.
long ssl3_callback_ctrl(SSL*, int, SSL_CALLBACK_FN) { return 0; }
long ssl3_ctx_callback_ctrl(SSL_CTX*, int, SSL_CALLBACK_FN) { return 0; }

// Commands that depend only on the context's fields are answered here; the others go to the
// method's ctx_ctrl. A null context gives 0, which a caller cannot tell from a counter or setting
// that is 0.
extern "C" KESTRAV_API long SSL_CTX_ctrl(SSL_CTX* ctx, int command, long larg, void* parg) {
  if (ctx == nullptr) return 0;
  long old = 0;
  switch (command) {
    case SSL_CTRL_SET_MSG_CALLBACK_ARG:
      ctx->message_callback_arg = parg;
      return 1;
    case SSL_CTRL_SESS_NUMBER: {
      // The session table is shared through the context, so its size is read under the context
      // lock.
      KV_READ_LOCKED(CRYPTO_LOCK_SSL_CTX);
      return static_cast<long>(HASH_TABLE_num_items(ctx->sessions));
    }
    case SSL_CTRL_SESS_CONNECT:
      return counter(ctx->stats.connect);
    case SSL_CTRL_SESS_CONNECT_GOOD:
      return counter(ctx->stats.connect_good);
    case SSL_CTRL_SESS_CONNECT_RENEGOTIATE:
      return counter(ctx->stats.connect_renegotiate);
    case SSL_CTRL_SESS_ACCEPT:
      return counter(ctx->stats.accept);
    case SSL_CTRL_SESS_ACCEPT_GOOD:
      return counter(ctx->stats.accept_good);
    case SSL_CTRL_SESS_ACCEPT_RENEGOTIATE:
      return counter(ctx->stats.accept_renegotiate);
    case SSL_CTRL_SESS_HIT:
      return counter(ctx->stats.hit);
    case SSL_CTRL_SESS_CB_HIT:
      return counter(ctx->stats.cb_hit);
    case SSL_CTRL_SESS_MISSES:
      return counter(ctx->stats.miss);
    case SSL_CTRL_SESS_TIMEOUTS:
      return counter(ctx->stats.timeout);
    case SSL_CTRL_SESS_CACHE_FULL:
      return counter(ctx->stats.cache_full);
    case SSL_CTRL_OPTIONS:
      // Bits are only added: with options 0x4 and larg 0x1 the result is 0x5, and larg 0 just
      // reads the current value. This command cannot clear a bit. Mode works the same way.
      ctx->options |= static_cast<unsigned long>(larg);
      return static_cast<long>(ctx->options);
    case SSL_CTRL_MODE:
      ctx->mode |= static_cast<unsigned long>(larg);
      return static_cast<long>(ctx->mode);
    case SSL_CTRL_GET_READ_AHEAD:
      return ctx->read_ahead;
    case SSL_CTRL_SET_READ_AHEAD:
      // This setter and those below return the previous value, so a caller can restore it later; a
      // returned 0 is not a failure.
      old = ctx->read_ahead;
      ctx->read_ahead = static_cast<int>(larg);
      return old;
    case SSL_CTRL_SET_SESS_CACHE_SIZE:
      old = ctx->session_cache_size;
      ctx->session_cache_size = larg;
      return old;
    case SSL_CTRL_GET_SESS_CACHE_SIZE:
      return ctx->session_cache_size;
    case SSL_CTRL_SET_SESS_CACHE_MODE:
      old = ctx->session_cache_mode;
      ctx->session_cache_mode = static_cast<int>(larg);
      return old;
    case SSL_CTRL_GET_SESS_CACHE_MODE:
      return ctx->session_cache_mode;
    case SSL_CTRL_GET_MAX_CERT_LIST:
      return ctx->max_cert_list;
    case SSL_CTRL_SET_MAX_CERT_LIST:
      old = ctx->max_cert_list;
      ctx->max_cert_list = larg;
      return old;
    default:
      return ctx->method->ctx_ctrl(ctx, command, larg, parg);
  }
}

// Works as SSL_CTX_ctrl does, but on the connection's own fields: a change here does not alter the
// context. Session cache and statistics commands have no case here and fall through to the method.
extern "C" KESTRAV_API long SSL_ctrl(SSL* s, int command, long larg, void* parg) {
  if (s == nullptr) return 0;
  long old = 0;
  switch (command) {
    case SSL_CTRL_SET_MSG_CALLBACK_ARG:
      s->message_callback_arg = parg;
      return 1;
    case SSL_CTRL_OPTIONS:
      // As for the context, bits are added and the full resulting set is returned.
      s->options |= static_cast<unsigned long>(larg);
      return static_cast<long>(s->options);
    case SSL_CTRL_MODE:
      s->mode |= static_cast<unsigned long>(larg);
      return static_cast<long>(s->mode);
    case SSL_CTRL_GET_READ_AHEAD:
      return s->read_ahead;
    case SSL_CTRL_SET_READ_AHEAD:
      old = s->read_ahead;
      s->read_ahead = static_cast<int>(larg);
      return old;
    case SSL_CTRL_GET_MAX_CERT_LIST:
      return s->max_cert_list;
    case SSL_CTRL_SET_MAX_CERT_LIST:
      old = s->max_cert_list;
      s->max_cert_list = larg;
      return old;
    default:
      // SSL 3.0 and TLS 1.0 connections arrive in ssl3_ctrl, SSL 2.0 ones in ssl2_ctrl.
      return s->method->ctrl(s, command, larg, parg);
  }
}
