#include "tools/sitesim/tls.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <random>

namespace sitesim {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

// EVP_EC_gen returns null on failure, which make_certificates checks.
KeyPtr make_key() {
  return KeyPtr(EVP_EC_gen("P-256"));
}

// The context is given both issuer and cert so that the "hash" and "keyid" values can compute the
// subject key identifier and copy the issuer's. The extension is freed on return, after
// X509_add_ext has added it to cert.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// A certificate for `key` named `common_name`, valid from an hour ago for two days; self-signed
// when `issuer` is null.
X509Ptr make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  X509Ptr cert(X509_new());
  if (!cert) return {};
  X509_set_version(cert.get(), 2);
  // Random serials: a client that caches a CA by issuer and serial meets a new one each run.
  std::random_device random;
  // random_device yields 32-bit values: the first is shifted left by 20 and XORed with a second,
  // giving a non-negative serial of up to 52 bits.
  ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()),
                         (static_cast<std::int64_t>(random()) << 20) ^ random());
  // The one-hour back-dating lets a client whose clock runs slightly behind still accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vidparse sitesim"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // Only the issuer name is set here; the signature is added later by sign with the CA's key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

bool sign(X509* cert, EVP_PKEY* key) {
  return X509_sign(cert, key, EVP_sha256()) > 0;
}

// Writes the certificate to a memory BIO and copies it out. It returns an empty string on failure,
// which make_certificates treats as an error.
std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::optional<Certificates> make_certificates(const std::vector<std::string>& names) {
  Certificates out;
  out.ca_key = make_key();
  out.leaf_key = make_key();
  if (!out.ca_key || !out.leaf_key) return std::nullopt;

  out.ca_cert = make_cert(out.ca_key.get(), "vidparse sitesim test CA", nullptr);
  if (!out.ca_cert) return std::nullopt;
  X509* ca = out.ca_cert.get();
  if (!add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca, ca, NID_subject_key_identifier, "hash") || !sign(ca, out.ca_key.get()))
    return std::nullopt;

  // The CN is the first name, or localhost when none is given; the subject alternative names below
  // carry all of them.
  out.leaf_cert = make_cert(out.leaf_key.get(), names.empty() ? "localhost" : names.front(), ca);
  if (!out.leaf_cert) return std::nullopt;
  std::string alt_names = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : names)
    alt_names += ",DNS:" + name;
  X509* leaf = out.leaf_cert.get();
  // The leaf's authority key identifier "keyid" is taken from the CA's subject key identifier,
  // which is why the CA gets its extensions before the leaf is made. The leaf is signed with the
  // CA key, not its own.
  if (!add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(leaf, ca, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(leaf, ca, NID_ext_key_usage, "serverAuth") ||
      !add_extension(leaf, ca, NID_authority_key_identifier, "keyid") ||
      !add_extension(leaf, ca, NID_subject_alt_name, alt_names) || !sign(leaf, out.ca_key.get()))
    return std::nullopt;

  out.ca_pem = pem_of(ca);
  if (out.ca_pem.empty()) return std::nullopt;
  return out;
}

}  // namespace sitesim
