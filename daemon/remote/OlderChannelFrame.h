// The poll cycle of the older console channels, one channel per watching browser and kind (account status,
// schedule, settings, backup sets, restore, tree view, log). Each cycle posts the channel's current query to
// the console over HTTPS (the query travels as the form body, the token with it, never in a URL), reads the
// answer by the common answer rule, hands new data to the kind's handler once per sequence number, and does
// the kind's queue work. Cycles are at least one second apart and back off up to 30 seconds after failed
// calls; every wait is a wait on the injected clock that a stop ends at once. The answering kinds carry their
// last answer as the next query ("websock" or "push"), then repeat it under "websockr" until new data comes.
// A handler's exception ends that channel only. Safe to call from any thread; handlers run on the channel's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/remote/ChannelReadWriteOperation.h"
#include "daemon/remote/WebSockChannel.h"

namespace velmor::daemon {

class OlderChannelFrame : public ChannelReadWriteOperation {
 public:
  // What an "ok" or "noop" answer does.
  enum class Quiet {
    BackToSub,  // the sequence number moves and the path word returns to "sub"
    Repeat,     // the sequence number moves and the last query goes again under "websockr"
    Sequence,   // only the sequence number moves
    Nothing,
  };
  // One kind of channel.
  struct Kind {
    const char* name;    // for traces: "StartStop", "Schedule", ...
    const char* suffix;  // of the subscribed channel: "_accstatus", ...
    // The stop flag is looked at before the first request (else one request always goes).
    bool testsStopFirst;
    // The read query carries "cl=1".
    bool clientFlag;
    Quiet quiet;
    // The path word of an answer; nullptr when the kind does not answer.
    const char* answerWord;
  };
  // What the older channels need beyond a channel's host. Every member may be empty.
  struct OlderHost {
    // The page commands' hooks (names of this computer, next schedule, addresses, clock, drives, listing).
    WebSockChannel::PageHost pages;
    // One job request to the older job route ("JobType", "State", "UserName", ...).
    std::function<void(const nlohmann::json& job)> checkForBackup;
    // Cancels the running backup.
    std::function<void()> cancelBackupProcess;
  };

  static constexpr std::chrono::seconds kMinimumCycle{1};
  static constexpr std::chrono::seconds kLongestBackoff{30};

  OlderChannelFrame(const ChannelParams& params, Host host, OlderHost older, const Kind& kind);
  ~OlderChannelFrame() override;

  const Kind& kind() const { return kind_; }
  // account' + machine id + profile + browser id + suffix.
  std::string channelName() const;
  std::int64_t sequence() const { return sequence_.load(); }
  std::string operationType() const;
  // The query of the next request, without the token.
  std::string makeUrl() const;
  std::string responseString() const;
  bool shouldSendResponse() const;

  // One cycle; the wait before the next one.
  std::chrono::milliseconds pollOnce();

  // The decoded content of one new data answer.
  virtual void parseData(const std::string& content) = 0;
  // parseData() after the last answer is cleared: each command says afresh whether it answers.
  void handleCommand(const std::string& content);

 protected:
  void startPolling() override;
  // Before the first cycle.
  virtual void prepare() {}
  // After every cycle's answer: pending local changes to the console.
  virtual void queueWork() {}
  // The handler's answer to send (answering kinds).
  void setAnswer(std::string answer);

  const ChannelParams& params() const { return params_; }
  const OlderHost& older() const { return older_; }
  // The live page-command channel of the same browser, whose handlers the older ones share.
  WebSockChannel& pages();
  PageCommandContext pageContext() { return pages().context(); }

 private:
  std::chrono::milliseconds backoff();
  std::string readQuery() const;
  void handle(const ConsoleAnswer& answer);

  const ChannelParams params_;
  const OlderHost older_;
  const Kind kind_;
  std::atomic<std::int64_t> sequence_{0};
  std::atomic<int> failures_{0};
  mutable std::mutex stateMutex_;  // the texts and the answer flag
  std::string operationType_ = "sub";
  std::string makeUrl_;
  std::string responseString_;
  bool shouldSendResponse_ = false;
  std::unique_ptr<WebSockChannel> pages_;  // the channel thread's alone
};

}  // namespace velmor::daemon
