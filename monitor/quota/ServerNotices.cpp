/*
 * Moves each notice poll from a main-queue timer to the worker and its results back to the main
 * queue. A timer fires NotificationMessageDisplay, which copies what the poll needs into a Poll;
 * callNotificationURLonBackground then either re-arms the timer, skips with a trace, or fetches
 * and records the date. The weak alive_ token decides whether a result posted to the main queue
 * still runs, so worker code must reach members through onMain.
 */
#include "monitor/quota/ServerNotices.h"

#include "common/http/DomainResponseHandler.h"
#include "common/http/URLConnection.h"

namespace velmor::monitor {

ServerNotices::ServerNotices(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.worker) options_.worker = platform::DispatchQueue::serial("velmor.monitor.notices");
}

// Dropping the token first makes main-queue blocks still waiting fail their lock and do nothing.
ServerNotices::~ServerNotices() {
  alive_.reset();
  for (auto* timer : {firstPoll_.get(), timer_.get()})
    if (timer) timer->cancel();
}

void ServerNotices::restart() {
  if (firstPoll_) firstPoll_->cancel();
  firstPoll_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  firstPoll_->setEventHandler([this] { NotificationMessageDisplay(false); });
  firstPoll_->setTimer(std::chrono::seconds(30));
  firstPoll_->resume();
  startDisplayNotificationTimer(std::chrono::seconds(86400), true, false);
}

// There is one slot for this timer, so a one-shot wait replaces the daily timer and the daily
// timer later replaces it.
void ServerNotices::startDisplayNotificationTimer(std::chrono::seconds time, bool repeats, bool oneShot) {
  if (timer_) timer_->cancel();
  timer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  timer_->setEventHandler([this, oneShot] { NotificationMessageDisplay(oneShot); });
  timer_->setTimer(time, repeats ? time : std::chrono::seconds::zero());
  timer_->resume();
  timerShape_ = std::make_pair(time, repeats);
}

void ServerNotices::NotificationMessageDisplay(bool oneShot) {
  // What the poll needs of the controller is read here; the poll's thread touches only these values and
  // reaches this object through the main queue.
  Poll poll;
  poll.lastPollFile = options_.lastPollFile ? options_.lastPollFile() : std::string();
  poll.credentials = options_.credentials ? options_.credentials() : std::nullopt;
  poll.host = options_.host;
  // One instant serves both the 24-hour check and the date written, however long the request
  // takes.
  poll.now = options_.clock->systemNow();
  poll.oneShot = oneShot;
  options_.worker->async([this, alive = std::weak_ptr<bool>(alive_), poll = std::move(poll)] {
    callNotificationURLonBackground(poll, alive);
  });
}

void ServerNotices::callNotificationURLonBackground(const Poll& poll, const std::weak_ptr<bool>& alive) {
  auto onMain = [this, alive](std::function<void()> block) {
    platform::DispatchQueue::main()->async([alive, block = std::move(block)] {
      if (alive.lock()) block();
    });
  };
  auto trace = [this, onMain](const std::string& line) {
    onMain([this, line] {
      if (options_.trace) options_.trace(line);
    });
  };
  // With a last poll 20 hours ago, the wait is 4 hours: a non-repeating timer is armed, and its
  // poll carries oneShot.
  if (const auto wait = NoticePoll::waitBeforePoll(NoticePoll::readLastPoll(poll.lastPollFile), poll.now)) {
    onMain([this, wait = *wait] { startDisplayNotificationTimer(wait, false, true); });
  } else if (!poll.credentials) {
    trace("No notice poll while signed out\n");
  } else if (!DomainResponseHandler::isValidResponse()) {
    trace("Proxy Failure: Parse Error Called");
  } else {
    const HttpContext context = HttpContext::current();
    std::vector<NoticePoll::Entry> entries;
    // A refused host or a failed request leaves the entries empty and still runs on to the notice
    // step and the date.
    if (const auto request = NoticePoll::request(poll.host, poll.credentials->first, poll.credentials->second, context)) {
      const HttpResult result = URLConnection::sendRequest(*request);
      if (result.ok() && result.data) entries = NoticePoll::entriesOf(*result.data);
    } else {
      trace("The notice service's host is not a service host; no request\n");
    }
    if (auto notice = NoticePoll::noticeOf(entries, &NoticePoll::fetchPicture, context))
      onMain([this, notice = std::move(*notice)] {
        if (options_.showNotice) options_.showNotice(notice);
      });
    else
      onMain([this] {
        if (options_.noNotice) options_.noNotice();
      });
    // The date goes in whatever the reply was: the next poll is a day later.
    if (!NoticePoll::writeLastPoll(poll.lastPollFile, poll.now)) trace("The last notice poll's date could not be written\n");
  }
  // A one-shot timer has no further firing, so its poll puts the daily timer back. This is posted
  // last, after the poll's other main-queue blocks.
  if (poll.oneShot) onMain([this] { startDisplayNotificationTimer(std::chrono::seconds(86400), true, false); });
}

}  // namespace velmor::monitor
