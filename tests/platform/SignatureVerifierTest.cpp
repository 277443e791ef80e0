// Ed25519 checks of detached signatures: only the right key's signature over exactly these bytes passes.
#include "platform/SignatureVerifier.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "tests/support/SigningKey.h"

namespace signature_verifier_test {

// A public key of another kind (EC P-256), in PEM form.
std::string otherKindOfKeyPem() {
  // For the "EC" type, EVP_PKEY_Q_keygen takes the curve name as its extra argument. The deleters
  // free the key and the BIO on return.
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                                &EVP_PKEY_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  // BIO_get_mem_data points data into the BIO's own buffer, which has no terminating NUL. The
  // string is therefore built from the length, and it copies the bytes before bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

TEST(SignatureVerifierTest, OnlyTheKeysSignatureOverTheseBytesPasses) {
  const testsupport::SigningKey key;
  // The rows on another key rest on the two keys being different; with equal keys those checks
  // would pass.
  const testsupport::SigningKey otherKey;
  const std::string message = "package bytes\n";
  const std::string signature = key.sign(message);
  struct Case {
    const char* name;
    std::string pem;
    std::string message;
    std::string signature;
    bool passes;
  };
  // The signature is made once over message, and each failing row spoils one input and leaves the
  // others valid, so a wrong pass points at that input. An Ed25519 signature has 64 bytes, so
  // substr(0, 63) drops just the last one.
  const Case cases[] = {
      {"the key's signature", key.publicKeyPem(), message, signature, true},
      {"one byte more", key.publicKeyPem(), message + "x", signature, false},
      {"another key's signature", key.publicKeyPem(), message, otherKey.sign(message), false},
      {"checked with another key", otherKey.publicKeyPem(), message, signature, false},
      {"a cut signature", key.publicKeyPem(), message, signature.substr(0, 63), false},
      {"no signature", key.publicKeyPem(), message, "", false},
      {"no key", "", message, signature, false},
      {"a key that is no key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", message, signature, false},
      {"a key of another kind", otherKindOfKeyPem(), message, signature, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::SignatureVerifier::verifyEd25519(c.pem, c.message, c.signature), c.passes) << c.name;
}

}  // namespace signature_verifier_test
