// The daily poll of the service's notice feed: when a poll is due (24 hours after the last, kept in the
// user's last-poll file), the request (the account and its password in a form body, to the notification
// service host, which must be a pinned service host, after the proxy gate), and the reply's entries made
// into a notice. Pictures come only over https from the service hosts, at most 1 MiB and 20 seconds each,
// read with an allocation limit and scaled; a button link is kept only when it is https on those hosts.
// The functions are stateless; poll() blocks, so it runs on the poll's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "common/http/HttpContext.h"
#include "common/http/HttpRequest.h"

namespace velmor::monitor {

class NoticePoll {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Entry = std::map<std::string, std::string>;
  static constexpr std::size_t kMaxPictureBytes = 1 << 20;
  static constexpr std::chrono::seconds kPictureTimeout{20};

  struct Notice {
    std::string title;
    std::string desc;
    QImage leftImage;    // 120 x 182
    QImage buttonImage;  // 298 x 70
    std::string buttonLink;
  };

  // nullopt: poll now; otherwise the one-shot wait until 24 hours since the last poll are complete.
  static std::optional<std::chrono::seconds> waitBeforePoll(std::optional<TimePoint> lastPoll, TimePoint now);
  static std::optional<TimePoint> readLastPoll(const std::string& path);
  static bool writeLastPoll(const std::string& path, TimePoint when);

  // The POST of the notice script; nullopt for a host that is not one of the context's service hosts.
  static std::optional<HttpRequest> request(const std::string& host, const std::string& account,
                                            const std::string& password, const HttpContext& context);
  // The reply's entries, each {element: text}.
  static std::vector<Entry> entriesOf(const std::string& reply);
  // More than two entries make a notice, judged by each entry's first key; nullopt otherwise. fetchPicture
  // gives a picture's bytes (nullopt when it could not be had).
  static std::optional<Notice> noticeOf(const std::vector<Entry>& entries,
                                        const std::function<std::optional<std::string>(const std::string&)>& fetchPicture,
                                        const HttpContext& context);
  // An https address on one of the service hosts.
  static bool isServiceAddress(const std::string& address, const HttpContext& context);
  // A picture of at most kMaxPictureBytes from the pinned client; nullopt otherwise.
  static std::optional<std::string> fetchPicture(const std::string& address);
  // The picture of those bytes scaled to the size; a null image for anything that is not a picture.
  static QImage pictureOf(const std::string& bytes, const QSize& size);
};

}  // namespace velmor::monitor
