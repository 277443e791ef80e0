/*
 * Runs single HTTPS requests over one libcurl handle and hands back a status and body, or a
 * reason. The three request methods keep one order: prepare() resets the handle and sets the
 * shared options, the method adds its own, and perform() attaches the certificate and body sink
 * and runs the transfer. The order matters, because the reset would wipe options set before it.
 * The static helpers check and build addresses without a session.
 */
#include "daemon/engine/WifiDeviceSession.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {

namespace {

// The PEM form of a base64 DER certificate; empty when it is none.
std::string pemOf(const std::string& base64) {
  const auto der = DKUtility::base64Decode(base64);
  if (!der || der->empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())),
                                                   X509_free);
  // d2i_X509 moves p past what it parsed, so p must stop exactly at the end of the data: a
  // certificate followed by even one stray byte is refused.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return {};
  // data points into memory the BIO owns, so the text is copied into the result before bio is
  // freed.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool tooLong = false;
};

size_t keepBody(char* buffer, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // A body that fills the limit exactly is kept. One byte more returns 0, which libcurl treats as
  // a write error and ends the transfer; tooLong lets perform() name that cause.
  if (sink->body->size() + n > sink->limit) {
    sink->tooLong = true;
    return 0;
  }
  sink->body->append(buffer, n);
  return n;
}

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  // Reads on from the descriptor's current position, and 0 means end of file. A failed read aborts
  // the transfer, so the answer keeps status 0.
  const ssize_t n = ::read(fd, buffer, size * count);
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

}  // namespace

WifiDeviceSession::WifiDeviceSession(const std::string& pinnedCertificate, std::chrono::milliseconds timeout)
    : anchorPem_(pemOf(pinnedCertificate)), timeout_(timeout) {
  // The global set-up runs once per process, however many sessions are made. A handle that could
  // not be made stays null, and the request methods test for that.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_ = curl_easy_init();
}

WifiDeviceSession::~WifiDeviceSession() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

bool WifiDeviceSession::acceptsAddress(std::string_view url, const std::string& pinnedCertificate) {
  return url.size() > 8 && strncasecmp(url.data(), "https://", 8) == 0 && !pemOf(pinnedCertificate).empty();
}

std::string WifiDeviceSession::encodedSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned, or one above 0x7F could give a negative index into kHex. The two
  // bytes C3 A9 become "%C3%A9", and "/" becomes "%2F", so a name cannot add a path level.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string WifiDeviceSession::filledTemplate(std::string_view pattern, std::span<const std::string> texts) {
  std::string url;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
      if (next < texts.size()) url += texts[next++];
      ++i;
    } else {
      url.push_back(pattern[i]);
    }
  }
  return url;
}

void WifiDeviceSession::prepare(const std::string& url) {
  CURL* c = static_cast<CURL*>(handle_);
  // The reset drops the previous request's options, among them pointers to locals that are gone,
  // but keeps open connections for reuse.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // This bounds the whole request, the upload of the body included, not just idle time.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // An empty string also overrides proxy settings from the environment; null would not.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The device's own certificate is the only anchor: no system bundle, no CA folder.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The certificate must also name the host in the URL, not merely chain to the anchor.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
}

WifiDeviceSession::Answer WifiDeviceSession::perform(const std::string& url, std::size_t maxBody) {
  Answer answer;
  CURL* c = static_cast<CURL*>(handle_);
  if (c == nullptr || anchorPem_.empty() || url.size() <= 8 || strncasecmp(url.c_str(), "https://", 8) != 0) {
    answer.error = "the device's address is not an https one with its certificate pinned";
    return answer;
  }
  // NOCOPY leaves libcurl reading anchorPem_ directly, so the member must stay unchanged while the
  // transfer runs.
  curl_blob anchors{anchorPem_.data(), anchorPem_.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
  BodySink sink{&answer.body, maxBody};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(c);
  // Only transport failures and aborted bodies end here. An HTTP error such as 404 is CURLE_OK,
  // and its status and body are returned.
  if (result != CURLE_OK) {
    answer.error = sink.tooLong ? "the device's answer is too long" : curl_easy_strerror(result);
    answer.body.clear();
    return answer;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

WifiDeviceSession::Answer WifiDeviceSession::put(int fd, std::int64_t size, const std::string& url) {
  if (handle_ == nullptr) return Answer{0, "no upload session", {}};
  prepare(url);
  CURL* c = static_cast<CURL*>(handle_);
  int descriptor = fd;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  // An empty "Expect:" removes the header libcurl may add by itself, so the upload does not wait
  // for a "100 Continue". The list must outlive the transfer and is freed after perform().
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &descriptor);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // The device's answer to an upload is not read; a short one is kept only so a long one cannot grow.
  Answer answer = perform(url, 64 * 1024);
  curl_slist_free_all(headers);
  return answer;
}

WifiDeviceSession::Answer WifiDeviceSession::get(const std::string& url, std::size_t maxBody) {
  if (handle_ == nullptr) return Answer{0, "no session", {}};
  prepare(url);
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_HTTPGET, 1L);
  return perform(url, maxBody);
}

WifiDeviceSession::Answer WifiDeviceSession::post(const std::string& url, std::size_t maxBody) {
  if (handle_ == nullptr) return Answer{0, "no session", {}};
  prepare(url);
  CURL* c = static_cast<CURL*>(handle_);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // Without explicit empty fields libcurl would take the POST body from the read callback.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  return perform(url, maxBody);
}

}  // namespace velmor::daemon
