#pragma once
// The simulator's certificates: a throwaway CA made at start and one leaf certificate naming
// every simulated host, signed by it. Clients trust the CA through its PEM file.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sitesim {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct Certificates {
  X509Ptr ca_cert{};
  KeyPtr ca_key{};
  X509Ptr leaf_cert{};
  KeyPtr leaf_key{};
  std::string ca_pem{};  // what the CA file holds
};

// A CA and a leaf for `names` (DNS names; "*.x.y" wildcards allowed); none when OpenSSL fails.
std::optional<Certificates> make_certificates(const std::vector<std::string>& names);

}  // namespace sitesim
