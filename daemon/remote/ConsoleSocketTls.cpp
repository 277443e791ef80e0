#include "daemon/remote/ConsoleSocketTls.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "common/foundation/urlEncode.h"
#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/PinnedChainCheck.h"

namespace velmor::daemon {
namespace socket_tls_detail {

void addPemAnchors(SSL_CTX* ctx, const std::string& pem) {
  if (pem.empty()) return;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();
}

}  // namespace socket_tls_detail

std::optional<ConsoleSocketTls::Address> ConsoleSocketTls::parseAddress(const std::string& url) {
  constexpr std::string_view kScheme = "wss://";
  if (url.rfind(kScheme, 0) != 0) return std::nullopt;
  const std::string rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  Address address;
  address.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      address.port = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) address.port = authority.substr(colon + 1);
  }
  if (address.port.empty()) address.port = "443";
  if (address.host.empty() || address.port.size() > 5 ||
      !std::all_of(address.port.begin(), address.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return address;
}

std::optional<std::string> ConsoleSocketTls::configure(boost::asio::ssl::context& tls, const std::string& host,
                                                       std::string& pinnedDer) {
  using namespace socket_tls_detail;
  const HttpContext context = HttpContext::current();
  SSL_CTX* native = tls.native_handle();
  tls.set_verify_mode(boost::asio::ssl::verify_peer);
  if (context.isPinnedHost(CurlTransfer::hostOf("https://" + host + "/"))) {
    const auto der = velmor::urlEncode::base64DecodeString(context.pinnedRootCertificate);
    const unsigned char* p = der ? reinterpret_cast<const unsigned char*>(der->data()) : nullptr;
    X509* root = p && !der->empty() ? d2i_X509(nullptr, &p, static_cast<long>(der->size())) : nullptr;
    if (!root) return std::string("the pinned root certificate is not usable");
    X509_STORE_add_cert(SSL_CTX_get_cert_store(native), root);
    X509_free(root);
    pinnedDer = *der;
    SSL_CTX_set_cert_verify_callback(native, &velmor::verifyPinnedChain, &pinnedDer);
  } else if (!context.trustAnchorsPem.empty()) {
    addPemAnchors(native, context.trustAnchorsPem);
  } else {
    boost::system::error_code ignored;
    tls.set_default_verify_paths(ignored);
    addPemAnchors(native, context.extraTrustAnchorsPem);
  }
  return std::nullopt;
}

void ConsoleSocketTls::setPeerName(SSL* ssl, const std::string& host) {
  boost::system::error_code notAddress;
  boost::asio::ip::make_address(host, notAddress);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (notAddress) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  }
}

std::string ConsoleSocketTls::cutForTrace(const std::string& text) {
  return text.size() > 512 ? text.substr(0, 512) + "…" : text;
}

}  // namespace velmor::daemon
