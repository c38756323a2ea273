// Cutting one direction's MAC secret, key and IV out of the key block, with the export
// expansion of the short keys.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "ssl/keys.h"

namespace kv::ssl {

// Cuts one side's keys out of the shared key block and, for export suites, stretches the short key
// to full length. split_key_block checks all sizes first, copies the MAC secret, then either
// copies key and IV or derives them by the SSL 3.0 or TLS rule. The results land in a
// DirectionKeys, whose destructor wipes the whole object, so a partly filled one left by a failure
// is wiped too.
DirectionKeys::~DirectionKeys() { CRYPTO_wipe(this, sizeof *this); }

int split_key_block(bool tls, const EVP_MD* md5, const EVP_MD* sha1, const KeyShape& shape, Bytes block,
                    Bytes client_random, Bytes server_random, bool client_side, int function,
                    DirectionKeys* out) {
  const std::size_t m = shape.mac_size;
  const std::size_t j = shape.secret_key_length;
  const std::size_t k = shape.iv_length;
  // These bounds protect every copy below, including the 2 × k bytes of the local IV buffer.
  if (block.size() < 2 * (m + j + k) || m > sizeof out->mac || shape.key_length > sizeof out->key ||
      j > shape.key_length || k > sizeof out->iv) {
    KV_ERR(ERR_LIB_SSL, function, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const std::size_t side = client_side ? 0 : 1;
  std::memcpy(out->mac, block.data() + side * m, m);
  // The block holds both MAC secrets, both keys, then both IVs, client first. With m = 20, j = 24
  // and k = 8 it takes 104 bytes, and the server's parts start at 20, 64 and 96.
  const Bytes secret_key = block.subspan(2 * m + side * j, j);
  const Bytes iv = block.subspan(2 * m + 2 * j + side * k, k);
  const std::span<unsigned char> key_out(out->key, shape.key_length);
  const std::span<unsigned char> iv_out(out->iv, k);
  if (!shape.exported) {
    std::memcpy(out->key, secret_key.data(), j);
    std::memcpy(out->iv, iv.data(), k);
    return 1;
  }
  const Bytes own = client_side ? client_random : server_random;
  const Bytes other = client_side ? server_random : client_random;
  if (!tls) {
    return ssl3_export_key(secret_key, own, other, key_out) && (k == 0 || ssl3_export_iv(own, other, iv_out));
  }
  // The randoms stay in client, server order here; client_side picks the label instead.
  if (!tls1_export_key(md5, sha1, client_side, secret_key, client_random, server_random, key_out)) return 0;
  if (k == 0) return 1;
  unsigned char ivs[2 * DirectionKeys::kMaxIv];
  WipeOnExit wipe(ivs, sizeof ivs);
  if (!tls1_export_ivs(md5, sha1, client_random, server_random, {ivs, 2 * k})) return 0;
  // Both IVs were derived together, so this side's half is picked out.
  std::memcpy(out->iv, ivs + side * k, k);
  return 1;
}

}  // namespace kv::ssl
