/*
 * Reads libcurl's default CA bundle once per process into an OpenSSL store kept for the life of
 * the program, and builds for each TLS context a new store from those certificates. paths asks a
 * short-lived easy handle for libcurl's default bundle and folder without opening either; loaded
 * parses the bundle on first use under std::call_once, so concurrent first handshakes read it only
 * once. install_trust then adds the kept certificates to a fresh store, with the hashed folder and
 * an optional caller file, and hands the store to the SSL_CTX.
 */
#include "net/trust.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

namespace net {
namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Paths {
  std::string bundle;
  std::string folder;
};

// libcurl's defaults, named but not read.
const Paths& paths() {
  static std::once_flag once;
  static Paths value;
  // Thread-safe first-use setup; if the handle cannot be made, both paths stay empty for the rest
  // of the process.
  std::call_once(once, [] {
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return;
    char* bundle = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
      value.bundle = bundle;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &folder) == CURLE_OK && folder)
      value.folder = folder;
  });
  return value;
}

// `certificates` are pointers into the objects held by `owner` and stay valid while it lives,
// which for the static copy is the whole process.
struct Loaded {
  SystemTrust trust;
  // Owns the certificates (the store they were read into); never changed after reading.
  Store owner;
  std::vector<X509*> certificates;
};

Loaded read_system_trust() {
  Loaded loaded;
  loaded.trust.bundle = paths().bundle;
  loaded.trust.folder = paths().folder;
  // No bundle named: no store is made and the count stays 0.
  if (loaded.trust.bundle.empty()) return loaded;
  loaded.owner.reset(X509_STORE_new());
  if (!loaded.owner || X509_STORE_load_file(loaded.owner.get(), loaded.trust.bundle.c_str()) != 1)
    return loaded;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(loaded.owner.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // X509_OBJECT_get0_X509 returns null for objects that are not certificates, such as CRLs;
    // those are skipped.
    if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
      loaded.certificates.push_back(certificate);
  }
  loaded.trust.certificates = loaded.certificates.size();
  return loaded;
}

const Loaded& loaded() {
  static std::once_flag once;
  static Loaded value;
  std::call_once(once, [] { value = read_system_trust(); });
  return value;
}

}  // namespace

bool system_trust_named() {
  // Only the paths are read, so this never triggers parsing the bundle.
  return !paths().bundle.empty() || !paths().folder.empty();
}

const SystemTrust& system_trust() {
  return loaded().trust;
}

bool install_trust(void* ssl_context, const std::string& ca_file) {
  const Loaded& system = loaded();
  Store store(X509_STORE_new());
  if (!store) return false;
  for (X509* certificate : system.certificates) {
    // X509_STORE_add_cert takes its own reference, so the shared certificate outlives this store
    // being freed.
    if (X509_STORE_add_cert(store.get(), certificate) != 1) return false;
  }
  // A hashed folder is looked up during verification, by subject hash, rather than read here.
  if (!system.trust.folder.empty()) X509_STORE_load_path(store.get(), system.trust.folder.c_str());
  if (!ca_file.empty() && X509_STORE_load_file(store.get(), ca_file.c_str()) != 1) return false;
  // What libcurl sets on the stores it fills.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  // SSL_CTX_set_cert_store frees the context's previous store. On every earlier return `store`
  // frees the new one and the context keeps its old store.
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_context), store.release());  // the context owns it now
  return true;
}

}  // namespace net
