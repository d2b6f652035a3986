/*
 * Parses DER bytes with OpenSSL and returns the subject as text, cut short if it exceeds a
 * 512-byte buffer.
 */
#include "CertificateText.h"

#include <openssl/x509.h>

namespace fwsim {

std::string CertificateSubject(const uint8_t *der, size_t size) {
  // d2i_X509 advances the pointer it is given, so it gets a local one.
  const unsigned char *p = der;
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (x == nullptr) return "";
  char buffer[512];
  X509_NAME_oneline(X509_get_subject_name(x), buffer, sizeof buffer);
  X509_free(x);
  return buffer;
}

}  // namespace fwsim
