/*
 * Drives one polling channel: startPolling() repeats pollOnce() and waits as long as it says,
 * pollOnce() sends makeUrl_ under the path word operationType_, and handle() turns the answer into
 * the query and path word of the next request. New data reaches the subclass through
 * handleCommand() and parseData(), which may leave an answer by setAnswer(); handle() looks for it
 * straight afterwards. Query, path word and answer sit under stateMutex_, which is not recursive,
 * so no handler may run while it is held.
 */
#include "daemon/remote/OlderChannelFrame.h"

#include <algorithm>

#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/Format.h"

namespace velmor::daemon {

OlderChannelFrame::OlderChannelFrame(const ChannelParams& params, Host host, OlderHost older, const Kind& kind)
    : ChannelReadWriteOperation(params, std::move(host)), params_(params), older_(std::move(older)), kind_(kind) {
  makeUrl_ = readQuery();
}

OlderChannelFrame::~OlderChannelFrame() = default;

std::string OlderChannelFrame::channelName() const { return channelPrefix() + browserId() + kind_.suffix; }

std::string OlderChannelFrame::readQuery() const {
  return "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName()) + "&seq=1" +
         (kind_.clientFlag ? "&cl=1" : "");
}

std::string OlderChannelFrame::operationType() const {
  std::lock_guard lock(stateMutex_);
  return operationType_;
}

std::string OlderChannelFrame::makeUrl() const {
  std::lock_guard lock(stateMutex_);
  return makeUrl_;
}

std::string OlderChannelFrame::responseString() const {
  std::lock_guard lock(stateMutex_);
  return responseString_;
}

bool OlderChannelFrame::shouldSendResponse() const {
  std::lock_guard lock(stateMutex_);
  return shouldSendResponse_;
}

void OlderChannelFrame::setAnswer(std::string answer) {
  std::lock_guard lock(stateMutex_);
  responseString_ = std::move(answer);
  shouldSendResponse_ = true;
}

WebSockChannel& OlderChannelFrame::pages() {
  if (!pages_) pages_ = std::make_unique<WebSockChannel>(params_, host(), older_.pages);
  return *pages_;
}

void OlderChannelFrame::handleCommand(const std::string& content) {
  {
    // A command without an answer never sends an older one.
    std::lock_guard lock(stateMutex_);
    shouldSendResponse_ = false;
    responseString_.clear();
  }
  // Runs after the lock is released, because a handler that calls setAnswer() takes the same mutex
  // and would block itself.
  parseData(content);
}

void OlderChannelFrame::startPolling() {
  DaemonTrace::remote(platform::format("%@ channel Start. \t\t\tbrowser: %@ User: %@ Profile: %@", std::string(kind_.name),
                                       browserId(), userName(), profileName()));
  if (kind_.testsStopFirst && stopOperation()) return;
  prepare();
  do {
    const auto wait = pollOnce();
    if (!pauseFor(wait)) break;
  } while (!stopOperation());
  DaemonTrace::remote(platform::format("Stop %@ channel. \t\t\tbrowser: %@ User: %@ Profile: %@", std::string(kind_.name),
                                       browserId(), userName(), profileName()));
}

std::chrono::milliseconds OlderChannelFrame::backoff() {
  // The exponent stops at 5, which keeps the shift small however long the failures last: the waits
  // are 2, 4, 8 and 16 seconds, then 32 cut to 30.
  const int failed = std::min(++failures_, 5);
  return std::min<std::chrono::milliseconds>(kMinimumCycle * (1 << failed), kLongestBackoff);
}

std::chrono::milliseconds OlderChannelFrame::pollOnce() {
  std::chrono::milliseconds wait = kMinimumCycle;
  const velmor::ServerTimeToken token = currentToken();
  if (!isRemoteReachability()) {
    // Being offline is not counted as a failure; failures_ keeps its value and the back-off later
    // goes on from there.
    wait = kLongestBackoff;
  } else if (token.empty()) {
    // Without a token the console would only refuse the request.
    wait = backoff();
  } else {
    std::optional<ConsoleAnswer> answer;
    try {
      answer = call(operationType(), makeUrl() + "&st=" + token.encoded());
    } catch (const std::exception& error) {
      // A request that throws is no answer.
      DaemonTrace::remote(platform::format("%@ channel. exception in polling call. \t\t\tbrowser: %@ User: %@ Profile: %@ Reason: %@",
                                           std::string(kind_.name), browserId(), userName(), profileName(), error.what()));
    }
    if (!answer || answer->kind() == ConsoleAnswer::Kind::Refused || answer->kind() == ConsoleAnswer::Kind::Other) {
      wait = backoff();
    } else {
      failures_ = 0;
    }
    // A handler's exception leaves the loop and ends this channel.
    if (answer) handle(*answer);
    // Runs even after a failed call, but not in a cycle that found no network or no token.
    queueWork();
  }
  return wait;
}

void OlderChannelFrame::handle(const ConsoleAnswer& answer) {
  if (answer.kind() == ConsoleAnswer::Kind::Quiet) {
    // An idle answer without a number says nothing of the commands taken.
    const auto seq = answer.seq();
    std::lock_guard lock(stateMutex_);
    // Repeat leaves makeUrl_ alone, so the last answer goes out again under the new path word.
    switch (kind_.quiet) {
      case Quiet::BackToSub:
        if (seq) sequence_ = *seq;
        operationType_ = "sub";
        break;
      case Quiet::Repeat:
        if (seq) sequence_ = *seq;
        operationType_ = "websockr";
        break;
      case Quiet::Sequence:
        if (seq) sequence_ = *seq;
        break;
      case Quiet::Nothing:
        break;
    }
    return;
  }
  if (answer.kind() != ConsoleAnswer::Kind::Data) return;
  const std::int64_t seq = answer.seq().value_or(0);
  // Any different number counts as new, lower ones included, so a count that starts again is still
  // followed.
  if (seq == sequence_.load()) return;
  if (!answer.content()) {
    sequence_ = seq;
    return;
  }
  handleCommand(answer.decodedContent());
  // Moves only after the handler has returned; if it throws, the number still names the command
  // before.
  sequence_ = seq;
  // Kinds without an answer word keep the constructor's read query for good.
  if (!kind_.answerWord) return;
  std::lock_guard lock(stateMutex_);
  // The flag decides, not the text, so an empty answer is still sent. A restore command with an
  // answer makes the next request "websock" with the text as content; one without goes back to the
  // read query under "websockr".
  if (shouldSendResponse_) {
    makeUrl_ = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName()) +
               "&content=" + velmor::urlEncode::encodePerRequirement(responseString_);
    operationType_ = kind_.answerWord;
  } else {
    makeUrl_ = readQuery();
    operationType_ = "websockr";
  }
}

}  // namespace velmor::daemon
