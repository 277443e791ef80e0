// The notice poll's schedule and its runs: after a sign-in one poll in 30 seconds and a daily timer; each
// poll on the poll's own thread (not the main one), which waits out the rest of 24 hours since the last poll
// with a one-shot timer, skips a poll the proxy gate refuses (no date written, so the next trigger tries
// again), and otherwise writes the date whatever the reply was. A notice reaches the main queue; so does
// "no notice". Main thread, except where said.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "monitor/quota/NoticePoll.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor::monitor {

class ServerNotices {
 public:
  struct Options {
    // The account's last-poll file.
    std::function<std::string()> lastPollFile;
    std::string host;  // "NotificationServiceHost"
    // The account and its password for the request; nullopt while signed out.
    std::function<std::optional<std::pair<std::string, std::string>>()> credentials;
    std::shared_ptr<platform::Clock> clock;
    std::function<void(const NoticePoll::Notice&)> showNotice;
    std::function<void()> noNotice;
    std::function<void(const std::string&)> trace;
    // The poll's thread; a serial queue of its own when null.
    std::shared_ptr<platform::DispatchQueue> worker;
  };

  explicit ServerNotices(Options options);
  ~ServerNotices();

  // A sign-in: the poll in 30 seconds and the daily timer, replacing what ran.
  void restart();
  // `NotificationMessageDisplay:`: one poll on the poll's thread; oneShot when the one-shot timer fired.
  void NotificationMessageDisplay(bool oneShot);
  // `startDisplayNotificationTimerWithTimeInterval:`.
  void startDisplayNotificationTimer(std::chrono::seconds time, bool repeats, bool oneShot);

  // The timer in force: its interval and whether it repeats (tests).
  std::optional<std::pair<std::chrono::seconds, bool>> notificationTimer() const { return timerShape_; }

 private:
  struct Poll {
    std::string lastPollFile;
    std::optional<std::pair<std::string, std::string>> credentials;
    std::string host;
    std::chrono::system_clock::time_point now;
    bool oneShot = false;
  };
  // On the poll's thread: only the poll's values, and this object through the main queue while alive.
  void callNotificationURLonBackground(const Poll& poll, const std::weak_ptr<bool>& alive);

  Options options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<platform::DispatchTimer> firstPoll_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  std::optional<std::pair<std::chrono::seconds, bool>> timerShape_;
};

}  // namespace velmor::monitor
