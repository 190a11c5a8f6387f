#pragma once
// The certificates a TLS exchange trusts: the system's, as libcurl would find them (its bundle
// file and its hashed folder), read once per process, and a caller's PEM file besides.
//
// libcurl keeps the bundle it parsed with the handle that parsed it; every fetch has a handle of
// its own, so left alone it would read and parse the whole bundle (some 150 certificates, tens of
// milliseconds) on every handshake. Here each handshake gets a store of its own, filled from the
// certificates read once: no OpenSSL object is shared between threads but the certificates, which
// are reference-counted and never changed.

#include <cstddef>
#include <string>

namespace net {

struct SystemTrust {
  std::string bundle;            // the PEM bundle libcurl reads by default; empty when it names none
  std::string folder;            // the hashed certificate folder libcurl reads by default; may be empty
  std::size_t certificates = 0;  // read from the bundle
};

// Whether libcurl names a system bundle or folder at all; reads neither, so a plain HTTP
// exchange does not pay for parsing the bundle.
bool system_trust_named();

// Read on the first call (the first TLS handshake), with the defaults of the libcurl the program
// runs with.
const SystemTrust& system_trust();

// Gives the OpenSSL context (an SSL_CTX*) a fresh store holding the system's certificates and
// folder and, when ca_file is not empty, the certificates of that PEM file. False when ca_file
// cannot be read as PEM certificates, or the store cannot be made; the context is then unchanged.
bool install_trust(void* ssl_context, const std::string& ca_file);

}  // namespace net
