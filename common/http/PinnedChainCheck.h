// The service's pinned root: a certificate verification that accepts a server's chain only when it verifies
// against a store holding the pinned root alone (the root's own signature included) and the top of the
// verified chain is that root, byte for byte. The HTTPS requests and the console's secure WebSockets use it.
#pragma once

#include <openssl/x509_vfy.h>

namespace velmor {

// An OpenSSL certificate-verify callback (SSL_CTX_set_cert_verify_callback); `pinnedDer` is a
// `const std::string*` holding the root's DER and must outlive the connections.
int verifyPinnedChain(X509_STORE_CTX* ctx, void* pinnedDer);

}  // namespace velmor
