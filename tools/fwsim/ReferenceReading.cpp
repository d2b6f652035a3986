#include "ReferenceReading.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace fwsim {
namespace {

namespace au = platform::dxe::authenticode;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kWinCertPkcsSignedData = 0x0002;

// Small enough that a piece stays in the first-level cache across the three.
constexpr size_t kPiece = 16 << 10;

struct MdFree {
  void operator()(EVP_MD *md) const { EVP_MD_free(md); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched once: a fetch by name per digest takes OpenSSL's global locks.
const EVP_MD *Algorithm(size_t i) {
  static const std::unique_ptr<EVP_MD, MdFree> kAlgorithms[] = {
      std::unique_ptr<EVP_MD, MdFree>(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
      std::unique_ptr<EVP_MD, MdFree>(EVP_MD_fetch(nullptr, "SHA384", nullptr)),
      std::unique_ptr<EVP_MD, MdFree>(EVP_MD_fetch(nullptr, "SHA512", nullptr)),
  };
  return kAlgorithms[i].get();
}

}  // namespace

std::vector<Bytes> ThreeDigests(const std::vector<au::Range> &ranges) {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx[3];
  bool ok = true;
  for (size_t i = 0; i < 3; ++i) {
    ctx[i].reset(EVP_MD_CTX_new());
    ok = ok && ctx[i] != nullptr && Algorithm(i) != nullptr &&
         EVP_DigestInit_ex(ctx[i].get(), Algorithm(i), nullptr) == 1;
  }
  for (const au::Range &range : ranges) {
    for (size_t at = 0; ok && at < range.size(); at += kPiece) {
      const size_t size = std::min(kPiece, range.size() - at);
      for (size_t i = 0; i < 3; ++i) ok = ok && EVP_DigestUpdate(ctx[i].get(), range.data() + at, size) == 1;
    }
  }
  std::vector<Bytes> out(3);
  for (size_t i = 0; ok && i < 3; ++i) {
    out[i].resize(static_cast<size_t>(EVP_MD_get_size(Algorithm(i))));
    unsigned int n = 0;
    ok = EVP_DigestFinal_ex(ctx[i].get(), out[i].data(), &n) == 1 && n == out[i].size();
  }
  if (!ok) return std::vector<Bytes>(3);
  return out;
}

ReferenceReading ReadReference(std::span<const uint8_t> content) {
  ReferenceReading r;
  r.layout = au::LayOut(content, &r.layoutError);
  r.digests = r.layout ? ThreeDigests(r.layout->ranges) : std::vector<Bytes>(3);
  if (!r.layout) return r;
  r.entries = au::CertificateEntries(content, *r.layout);
  for (const au::CertificateEntry &entry : r.entries)
    r.signatures.push_back(entry.type == kWinCertPkcsSignedData ? ReadSignature(entry.signedData) : SignatureFacts{});
  return r;
}

}  // namespace fwsim
