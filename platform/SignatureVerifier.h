// Checks detached signatures with OpenSSL: an Ed25519 signature over a message's bytes against a public
// key in PEM form. Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace platform {

class SignatureVerifier {
 public:
  // True only when the key is an Ed25519 public key and the signature is valid for the message. A key that
  // cannot be read, a key of another kind and a signature of the wrong length all answer false.
  static bool verifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature);
};

}  // namespace platform
