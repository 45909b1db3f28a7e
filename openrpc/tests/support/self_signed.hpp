#pragma once

#include <string>

namespace kelo::test {

struct SelfSignedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A fresh P-256 key and a certificate for it, signed by itself, valid for a day, with the
// subjectAltName given in OpenSSL's notation, e.g. "IP:127.0.0.1" or "DNS:example.invalid".
SelfSignedCertificate make_self_signed_certificate(const std::string& subject_alt_name);

}  // namespace kelo::test
