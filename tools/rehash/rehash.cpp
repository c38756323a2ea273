// kestrav-rehash: names the certificates and revocation lists of certificate directories
// by this library's subject-name hash, so that the store's directory lookup finds them.
//
//   kestrav-rehash DIRECTORY...
//
// Each file of a directory that holds a certificate or a revocation list (DER or PEM; the
// first object of the file counts) gets a copy named HASH.N (certificates) or HASH.rN
// (revocation lists): HASH is the eight lower-case hexadecimal digits of the hash of the
// certificate's subject name, or of the list's issuer name, and N counts from 0 for each
// hash. A file that is already a copy of an earlier one (same fingerprint) is named once.
// Names of that form left from an earlier run are removed first; other files are left as
// they are, and files that hold neither are reported and skipped.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/x509/crl.h"
#include "crypto/x509/rehash_read.h"
#include "crypto/x509/x509.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

bool is_hash_name(const std::string& name) {
  static const std::regex pattern("^[0-9a-f]{8}\\.r?[0-9]+$");
  return std::regex_match(name, pattern);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int rehash(const fs::path& dir) {
  std::error_code failure;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir, failure)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (is_hash_name(name)) {
      fs::remove(entry.path(), failure);
    } else {
      files.push_back(entry.path());
    }
  }
  if (failure) {
    std::fprintf(stderr, "kestrav-rehash: %s: %s\n", dir.string().c_str(), failure.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, int> next;               // "HASH." or "HASH.r" -> next number
  std::set<std::pair<std::string, Bytes>> seen;  // (prefix, fingerprint) already named
  int status = 0;
  for (const fs::path& path : files) {
    const Bytes contents = read_file(path);
    RehashObject object{};
    if (!rehash_identify(path.string().c_str(), contents.data(), contents.size(), &object)) {
      std::fprintf(stderr, "kestrav-rehash: skipping %s: not a certificate or revocation list\n",
                   path.string().c_str());
      ERR_clear_queue();
      continue;
    }
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08lx.%s", object.hash & 0xFFFFFFFFUL, object.is_crl ? "r" : "");
    const Bytes fingerprint(object.fingerprint, object.fingerprint + sizeof object.fingerprint);
    if (!seen.insert({prefix, fingerprint}).second) continue;
    const fs::path target = dir / (prefix + std::to_string(next[prefix]++));
    if (!fs::copy_file(path, target, fs::copy_options::overwrite_existing, failure)) {
      std::fprintf(stderr, "kestrav-rehash: %s: %s\n", target.string().c_str(), failure.message().c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrav-rehash DIRECTORY...\n");
    return 2;
  }
  if (EVP_add_signature_digests() == 0) return 1;
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= rehash(argv[i]);
  return status;
}
