#include "CertificateText.h"

#include <openssl/x509.h>

#include <map>
#include <vector>

namespace fwsim {
namespace {

std::string Decode(const uint8_t *der, size_t size) {
  const unsigned char *p = der;
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (x == nullptr) return "";
  char buffer[512];
  X509_NAME_oneline(X509_get_subject_name(x), buffer, sizeof buffer);
  X509_free(x);
  return buffer;
}

}  // namespace

// The same few database certificates are named for every image verified,
// and decoding one costs more than the rest of its naming: each is decoded
// once (a bounded number are remembered).
std::string CertificateSubject(const uint8_t *der, size_t size) {
  constexpr size_t kRemembered = 256;
  thread_local std::map<std::vector<uint8_t>, std::string> subjects;
  std::vector<uint8_t> key(der, der + size);
  auto it = subjects.find(key);
  if (it != subjects.end()) return it->second;
  if (subjects.size() >= kRemembered) subjects.clear();
  std::string subject = Decode(der, size);
  subjects.emplace(std::move(key), subject);
  return subject;
}

}  // namespace fwsim
