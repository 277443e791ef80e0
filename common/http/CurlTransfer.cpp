#include "common/http/CurlTransfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/UrlRedaction.h"
#include "common/http/HttpContext.h"
#include "common/http/PinnedChainCheck.h"
#include "common/http/ProxySettings.h"

namespace velmor {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The pinned root's DER and its PEM form for the trust store; empty when the text is not a certificate.
struct PinnedRoot {
  std::string der;
  std::string pem;
};

std::optional<PinnedRoot> decodePinnedRoot(const std::string& base64) {
  std::optional<std::string> der = DKUtility::base64Decode(base64);
  if (!der || der->empty()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())),
                                                    X509_free);
  if (!cert || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) return std::nullopt;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return std::nullopt;
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return PinnedRoot{std::move(*der), std::string(data, static_cast<std::size_t>(len))};
}

CURLcode installPinCheck(CURL*, void* sslctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), verifyPinnedChain, arg);
  return CURLE_OK;
}

// Adds the extra authorities to the store curl has already filled from the system bundle.
CURLcode addExtraAnchors(CURL*, void* sslctx, void* arg) {
  const auto* pem = static_cast<const std::string*>(arg);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio || !store) {
    BIO_free(bio);
    return CURLE_OK;
  }
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  ERR_clear_error();
  BIO_free(bio);
  return CURLE_OK;
}

// Bytes of one response head (status line and fields) taken; a longer head ends the transfer.
constexpr std::size_t kMaxHeadBytes = 256u << 10;

struct Transfer {
  const TransferOptions* options = nullptr;
  HttpResponse response;
  std::string body;
  std::size_t maxBodyBytes = 0;
  std::size_t bodyBytes = 0;
  std::size_t headBytes = 0;
  bool tooLarge = false;      // the body passed its maximum
  bool headTooLarge = false;  // a head passed kMaxHeadBytes
  bool responseDelivered = false;
  bool inFinalHead = false;

  void deliverResponse() {
    if (responseDelivered) return;
    responseDelivered = true;
    if (options->onResponse) options->onResponse(response);
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (startsWithIgnoringCase(line, "HTTP/")) t->headBytes = 0;
  t->headBytes += n;
  if (t->headBytes > kMaxHeadBytes) {
    t->headTooLarge = true;
    return 0;
  }
  if (startsWithIgnoringCase(line, "HTTP/")) {
    // Each status line starts a new head (interim answers and redirects come first).
    t->response.headers.clear();
    const std::size_t space = line.find(' ');
    t->response.statusCode = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    t->response.headers.emplace_back(line.substr(0, colon), line.substr(v));
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Past the maximum the transfer ends (a count other than n) and fails: no part of a reply is a success.
  if (n > t->maxBodyBytes - t->bodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->bodyBytes += n;
  t->deliverResponse();
  // A streamed body goes to its callback only: a large download is never held in memory as well.
  if (t->options->onData)
    t->options->onData(std::string_view(data, n));
  else
    t->body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->options->shouldCancel && t->options->shouldCancel() ? 1 : 0;
}

HttpError makeError(HttpError::Kind kind, std::string what, std::string_view url, int code = 0) {
  HttpError e;
  e.kind = kind;
  e.code = code;
  e.description = std::move(what) + " (" + redactUrl(url) + ")";
  return e;
}

CurlTransfer::Outcome failedBeforeSending(HttpError error) {
  CurlTransfer::Outcome o;
  o.result.error = std::move(error);
  return o;
}

}  // namespace

TransferOptions TransferOptions::forRequest(const HttpRequest& request, const HttpContext& context,
                                            const ProxySettings& proxy,
                                            std::optional<std::pair<std::string, std::string>> credentials) {
  TransferOptions o;
  o.timeout = request.timeout.value_or(context.defaultTimeout);
  if (context.isPinnedHost(CurlTransfer::hostOf(request.url))) o.pinnedRoot = context.pinnedRootCertificate;
  if (proxy.usesProxy() && !proxy.address.empty()) o.proxy = Proxy{proxy.address, proxy.port, std::move(credentials)};
  o.trustAnchorsPem = context.trustAnchorsPem;
  o.extraTrustAnchorsPem = context.extraTrustAnchorsPem;
  o.userAgent = context.userAgent;
  return o;
}

std::string CurlTransfer::hostOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    host = authority.substr(1, authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

CurlTransfer::Outcome CurlTransfer::perform(const HttpRequest& request, const TransferOptions& options) {
  initialiseOnce();
  if (!startsWithIgnoringCase(request.url, "https://"))
    return failedBeforeSending(makeError(HttpError::Kind::InvalidRequest, "only https URLs are allowed", request.url));

  std::optional<PinnedRoot> pinned;
  if (options.pinnedRoot) {
    pinned = decodePinnedRoot(*options.pinnedRoot);
    if (!pinned)
      return failedBeforeSending(
          makeError(HttpError::Kind::Certificate, "the pinned root certificate is not usable", request.url));
  }

  CurlHandle curl(curl_easy_init());
  if (!curl) return failedBeforeSending(makeError(HttpError::Kind::Transport, "no transfer handle", request.url));
  CURL* c = curl.get();
  Transfer t;
  t.options = &options;
  t.maxBodyBytes = request.replyLimit();
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A reply that announces a longer body is refused before any of it arrives (a HEAD answer announces the
  // length of a body it never sends).
  const auto announcedLimit = std::min<std::size_t>(t.maxBodyBytes, std::numeric_limits<curl_off_t>::max());
  if (request.method != "HEAD")
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announcedLimit));
  if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());

  curl_blob anchors{};
  if (pinned) {
    // The pinned root is the only anchor: no system bundle, no CA folder.
    anchors = {pinned->pem.data(), pinned->pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, installPinCheck);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &pinned->der);
  } else if (!options.trustAnchorsPem.empty()) {
    anchors = {const_cast<char*>(options.trustAnchorsPem.data()), options.trustAnchorsPem.size(),
               CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
  } else if (!options.extraTrustAnchorsPem.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addExtraAnchors);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&options.extraTrustAnchorsPem));
  }

  curl_blob certBlob{}, keyBlob{};
  if (options.identity) {
    certBlob = {const_cast<char*>(options.identity->certificatePem().data()),
                options.identity->certificatePem().size(), CURL_BLOB_NOCOPY};
    keyBlob = {const_cast<char*>(options.identity->privateKeyPem().data()), options.identity->privateKeyPem().size(),
               CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &certBlob);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &keyBlob);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }

  std::string proxyUrl;
  if (options.proxy) {
    proxyUrl = "http://" + options.proxy->host + (options.proxy->port.empty() ? "" : ":" + options.proxy->port);
    curl_easy_setopt(c, CURLOPT_PROXY, proxyUrl.c_str());
    if (options.proxy->credentials) {
      // Credentials go to the proxy only, answering its challenge; the origin never sees them.
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, options.proxy->credentials->first.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, options.proxy->credentials->second.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
  } else {
    // No proxy configured: go direct, whatever the process environment says.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }

  std::unique_ptr<curl_mime, CurlDeleter> mime;
  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    // A proxy credential in a request header would travel to the origin through the tunnel.
    if (strcasecmp(name.c_str(), "Proxy-Authorization") == 0) continue;
    // A multipart body names its own boundary in its Content-Type.
    if (!request.multipart.empty() && strcasecmp(name.c_str(), "Content-Type") == 0) continue;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.multipart.empty()) {
      mime.reset(curl_mime_init(c));
      for (const HttpFormPart& field : request.multipart) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, field.name.c_str());
        if (!field.filePath.empty()) curl_mime_filedata(part, field.filePath.c_str());
        else curl_mime_data(part, field.value.data(), field.value.size());
        // After the file data, which would set the file's own name.
        if (!field.fileName.empty()) curl_mime_filename(part, field.fileName.c_str());
        if (!field.contentType.empty()) curl_mime_type(part, field.contentType.c_str());
      }
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  const CURLcode code = curl_easy_perform(c);

  Outcome outcome;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  outcome.requestSent = pretransfer > 0;
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.url = effective ? effective : request.url;
  HttpResult& r = outcome.result;

  if (code == CURLE_OK) {
    t.deliverResponse();
    outcome.requestSent = true;
    r.response = t.response;
    r.data = std::move(t.body);
    const long status = t.response.statusCode;
    if (status < 200 || status > 299) {
      r.error = makeError(HttpError::Kind::Status, "HTTP status " + std::to_string(status), request.url);
      r.error->statusCode = status;
    }
    return outcome;
  }

  if (t.tooLarge || t.headTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    r.error = makeError(HttpError::Kind::TooLarge,
                        t.headTooLarge ? "the reply's head is longer than " + std::to_string(kMaxHeadBytes) + " bytes"
                                       : "the reply is longer than " + std::to_string(t.maxBodyBytes) + " bytes",
                        request.url, static_cast<int>(code));
    r.error->statusCode = t.response.statusCode;
    if (t.response.statusCode > 0) r.response = t.response;
    return outcome;
  }

  long connectCode = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  std::string what = curl_easy_strerror(code);
  if (errorBuffer[0]) what += ": " + std::string(errorBuffer);
  HttpError::Kind kind = HttpError::Kind::Transport;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: kind = HttpError::Kind::TimedOut; break;
    case CURLE_ABORTED_BY_CALLBACK: kind = HttpError::Kind::Cancelled; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: kind = HttpError::Kind::Certificate; break;
    case CURLE_UNSUPPORTED_PROTOCOL: kind = HttpError::Kind::InvalidRequest; break;
    default: break;
  }
  if (connectCode == 407) kind = HttpError::Kind::ProxyAuthentication;
  r.error = makeError(kind, what, request.url, static_cast<int>(code));
  r.error->statusCode = t.response.statusCode;
  // What had arrived before the failure.
  if (!t.body.empty()) r.data = std::move(t.body);
  if (t.response.statusCode > 0) r.response = t.response;
  return outcome;
}

bool CurlTransfer::mayResend(const HttpRequest& request, const Outcome& outcome, bool resendOnStatus) {
  if (!outcome.result.error) return false;
  switch (outcome.result.error->kind) {
    case HttpError::Kind::Cancelled:
    case HttpError::Kind::InvalidRequest:
    case HttpError::Kind::TooLarge: return false;
    case HttpError::Kind::Status:
      if (!resendOnStatus) return false;
      break;
    default: break;
  }
  return request.isIdempotent() || !outcome.requestSent;
}

HttpResult CurlTransfer::send(const HttpRequest& request, const TransferOptions& options, const ResendPolicy& policy,
                              int& counter, const std::function<void(const HttpError&, bool)>& onFailure) {
  int attempts = 0;
  while (true) {
    Outcome outcome = perform(request, options);
    ++attempts;
    const bool again = counter < policy.maxResends && mayResend(request, outcome, policy.resendOnStatus);
    if (outcome.result.error && outcome.result.error->kind != HttpError::Kind::Status && onFailure)
      onFailure(*outcome.result.error, again);
    if (!again) {
      outcome.result.attempts = attempts;
      return std::move(outcome.result);
    }
    ++counter;
  }
}

}  // namespace velmor
