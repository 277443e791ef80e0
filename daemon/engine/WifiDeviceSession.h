// One connection to a Wi-Fi storage device's file service: HTTPS only, with the device's own certificate as
// the only trust anchor, no proxy, no redirects, and a time-out on every request. A request ends with the
// HTTP status (0 and the reason when none came) and, for the requests that read one, the body, refused when
// it grows past the caller's limit. Used from one thread at a time; a new session is a new connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor::daemon {

class WifiDeviceSession {
 public:
  struct Answer {
    long status = 0;     // 0: no answer (error says why)
    std::string error;
    std::string body;
    bool succeeded() const { return status >= 200 && status <= 299; }
  };

  // pinnedCertificate is the device's certificate as one line of base64 DER.
  WifiDeviceSession(const std::string& pinnedCertificate, std::chrono::milliseconds timeout);
  ~WifiDeviceSession();
  WifiDeviceSession(const WifiDeviceSession&) = delete;
  WifiDeviceSession& operator=(const WifiDeviceSession&) = delete;

  // Whether the address is an https one and the certificate a readable one: nothing else is ever asked.
  static bool acceptsAddress(std::string_view url, const std::string& pinnedCertificate);
  // A text as one path segment of a URL: every byte but the unreserved ones percent-encoded.
  static std::string encodedSegment(std::string_view text);
  // The address pattern with each "%@" replaced by the next text, in order (those past the last text by
  // nothing).
  static std::string filledTemplate(std::string_view pattern, std::span<const std::string> texts);

  // PUT of size bytes read from the open file fd, as "application/octet-stream".
  Answer put(int fd, std::int64_t size, const std::string& url);
  // GET, and a POST with no body: the answer's body, at most maxBody bytes.
  Answer get(const std::string& url, std::size_t maxBody);
  Answer post(const std::string& url, std::size_t maxBody);

 private:
  Answer perform(const std::string& url, std::size_t maxBody);
  void prepare(const std::string& url);

  void* handle_ = nullptr;
  std::string anchorPem_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velmor::daemon
