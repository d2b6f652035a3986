// How the tool names an X.509 certificate: its subject in OpenSSL's
// one-line form ("/CN=..."), or "" when the bytes are no DER certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwsim {

std::string CertificateSubject(const uint8_t *der, size_t size);

}  // namespace fwsim
