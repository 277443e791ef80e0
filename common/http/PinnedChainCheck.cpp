/*
 * Lets OpenSSL verify the chain first, then compares the DER of its last certificate with the
 * pinned bytes; 1 accepts and 0 refuses.
 */
#include "common/http/PinnedChainCheck.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

namespace velmor {

int verifyPinnedChain(X509_STORE_CTX* ctx, void* arg) {
  const auto* pinned = static_cast<const std::string*>(arg);
  X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (X509_verify_cert(ctx) <= 0) return 0;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int n = chain ? sk_X509_num(chain) : 0;
  if (n <= 0) return 0;
  // With a null pointer i2d_X509 allocates the buffer itself, so it is freed on both outcomes.
  unsigned char* der = nullptr;
  const int len = i2d_X509(sk_X509_value(chain, n - 1), &der);
  const bool same = len > 0 && static_cast<std::size_t>(len) == pinned->size() &&
                    std::equal(pinned->begin(), pinned->end(), reinterpret_cast<const char*>(der));
  OPENSSL_free(der);
  if (!same) {
    // Verification itself succeeded, so the refusal needs an error of its own.
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  return 1;
}

}  // namespace velmor
