/*
 * Decodes a PKCS#12 bundle with OpenSSL, entirely in memory, and turns its certificate and key
 * into PEM texts. The passphrase is checked against the bundle's MAC before anything is decrypted,
 * so a wrong passphrase gets its own error. Parsing is tried with the algorithms already loaded,
 * then once more with the legacy ones. Each failure path clears OpenSSL's error queue, which
 * belongs to the thread and would otherwise show up in a later, unrelated call.
 */
#include "common/foundation/ClientIdentity.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace velmor {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
// Frees the certificates along with the stack; sk_X509_free alone would leak them.
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// Copies the bytes out, because the pointer BIO_get_mem_data gives belongs to the BIO and dies
// with it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Bundles made by older tools use RC2/3DES, which OpenSSL 3 keeps in its legacy provider.
void loadLegacyAlgorithmsOnce() {
  static const bool loaded = [] {
    // The final 1 keeps the fallback providers. Without it, loading one provider by name would
    // switch off the implicit default provider and its algorithms. A failed load is ignored here:
    // the second parse then fails and reports it.
    OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    return true;
  }();
  (void)loaded;
}

}  // namespace

ClientIdentity::~ClientIdentity() {
  if (!privateKeyPem_.empty()) OPENSSL_cleanse(privateKeyPem_.data(), privateKeyPem_.size());
}

std::optional<ClientIdentity> ClientIdentity::fromPkcs12(std::span<const std::uint8_t> bundle,
                                                         std::string_view passphrase, std::string& error) {
  error.clear();
  if (bundle.empty()) {
    error = "not a PKCS#12 bundle";
    return std::nullopt;
  }
  const unsigned char* cursor = bundle.data();
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bundle.size())));
  if (!p12) {
    ERR_clear_error();
    error = "not a PKCS#12 bundle";
    return std::nullopt;
  }
  const std::string pass(passphrase);
  if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), pass.c_str(), -1)) {
    ERR_clear_error();
    error = "wrong passphrase";
    return std::nullopt;
  }

  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  int parsed = PKCS12_parse(p12.get(), pass.c_str(), &rawKey, &rawCert, &rawChain);
  if (!parsed) {
    ERR_clear_error();
    loadLegacyAlgorithmsOnce();
    parsed = PKCS12_parse(p12.get(), pass.c_str(), &rawKey, &rawCert, &rawChain);
  }
  // Owners take the raw pointers before the result is looked at, so every return below frees them.
  std::unique_ptr<EVP_PKEY, KeyFree> key(rawKey);
  std::unique_ptr<X509, CertFree> cert(rawCert);
  std::unique_ptr<STACK_OF(X509), StackFree> chain(rawChain);
  if (!parsed) {
    ERR_clear_error();
    error = "the bundle cannot be read with this passphrase";
    return std::nullopt;
  }
  // PKCS12_parse can succeed on a bundle lacking a key or a certificate, leaving that pointer
  // null.
  if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    error = "no certificate with a private key";
    return std::nullopt;
  }

  std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted (no cipher is given below), hence a BIO on OpenSSL's secure
  // heap where one is set up.
  std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_secmem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    error = "the identity cannot be converted";
    return std::nullopt;
  }

  ClientIdentity identity;
  identity.certificatePem_ = bioText(certBio.get());
  identity.privateKeyPem_ = bioText(keyBio.get());
  // With a null buffer OpenSSL allocates the line, so it must go back through OPENSSL_free.
  if (char* line = X509_NAME_oneline(X509_get_subject_name(cert.get()), nullptr, 0)) {
    identity.subject_ = line;
    OPENSSL_free(line);
  }
  return identity;
}

}  // namespace velmor
