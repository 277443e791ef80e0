#include "app/restore/OlderAccountSearch.h"

#include <cstdint>

#include "app/remote/RSyncSearchController.h"
#include "common/apphelpers/DKUtilityProcesses.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"

namespace velmor::app {

struct OlderAccountSearch::State : std::enable_shared_from_this<State> {
  enum class Phase { idle, startingTunnel, searching };
  enum class End { finished, failed, cancelled };

  std::string executable;
  Tunnel tunnel;
  // The application's tunnel queue: a sign-in's preparation of the tunnel goes before this search's start.
  std::shared_ptr<platform::DispatchQueue> queue = DKUtility::stunnelQueue();
  std::uint64_t run = 0;
  Phase phase = Phase::idle;
  bool cancelled = false;
  std::string key;
  std::string root;
  Reports reports;
  std::shared_ptr<RSyncSearchController> controller;
  std::shared_ptr<Delegate> delegate;

  void stopTunnel() {
    // The queue is kept until the stop has run, even when this search goes first.
    queue->async([stop = tunnel.stop, keep = queue] {
      if (stop) stop();
    });
  }
  void tunnelReady(std::uint64_t ready, bool up);
  void received(std::uint64_t from, const std::vector<SearchHit>& hits);
  void end(std::uint64_t from, End how, const std::string& error = {});
};

class OlderAccountSearch::Delegate : public RSyncSearchControllerDelegate {
 public:
  Delegate(std::weak_ptr<State> state, std::uint64_t run) : state_(std::move(state)), run_(run) {}

  void searchDidReceiveData(const std::vector<SearchHit>& hits, RSyncSearchController&) override {
    if (const auto state = state_.lock()) state->received(run_, hits);
  }
  void searchDidFinishSuccessfully(RSyncSearchController&) override {
    if (const auto state = state_.lock()) state->end(run_, State::End::finished);
  }
  void searchDidFailWithError(const std::string& error, RSyncSearchController&) override {
    if (const auto state = state_.lock()) state->end(run_, State::End::failed, error);
  }
  // A cancelled search still ends through its completion: that is where the cancel is reported.

 private:
  std::weak_ptr<State> state_;
  const std::uint64_t run_;
};

OlderAccountSearch::OlderAccountSearch(std::string executable, Tunnel tunnel) : state_(std::make_shared<State>()) {
  if (!tunnel.start) tunnel.start = [] { return DKUtility::launchStunnel(User::sharedUser()); };
  if (!tunnel.stop) tunnel.stop = [] { DKUtility::stopStunnel(); };
  state_->executable = std::move(executable);
  state_->tunnel = std::move(tunnel);
}

OlderAccountSearch::~OlderAccountSearch() {
  const bool tunnelAsked = state_->phase != State::Phase::idle;
  ++state_->run;
  // Kills a child that still runs; nothing is delivered after it.
  state_->controller.reset();
  if (tunnelAsked) state_->stopTunnel();
}

std::string OlderAccountSearch::fullPath(const std::string& root, const std::string& printed) {
  return platform::Paths::join(root.empty() ? "/" : root, printed);
}

void OlderAccountSearch::start(const std::string& key, const std::string& root, Reports reports) {
  State& s = *state_;
  // Whatever the replaced search still reports is dropped; the new start restarts the tunnel.
  const std::uint64_t run = ++s.run;
  s.controller.reset();
  s.delegate.reset();
  s.phase = State::Phase::startingTunnel;
  s.cancelled = false;
  s.key = key;
  s.root = root;
  s.reports = std::move(reports);
  s.queue->async([weak = std::weak_ptr<State>(state_), run, start = s.tunnel.start, keep = s.queue] {
    const bool up = start();
    platform::DispatchQueue::main()->async([weak, run, up] {
      if (const auto state = weak.lock()) state->tunnelReady(run, up);
    });
  });
}

void OlderAccountSearch::State::tunnelReady(std::uint64_t ready, bool up) {
  // A replaced search's tunnel is the next search's to restart.
  if (ready != run || phase != Phase::startingTunnel) return;
  if (cancelled || !up) return end(ready, cancelled ? End::cancelled : End::failed, kTunnelFailed);
  phase = Phase::searching;
  controller = RSyncSearchController::create();
  delegate = std::make_shared<Delegate>(weak_from_this(), ready);
  controller->setDelegate(delegate);
  controller->setExecutorPath(executable);
  controller->setPathRoot(root);
  controller->setSearchKey(key);
  // A refused key or a missing tunnel ends it at once, through the delegate.
  controller->startSearch();
}

void OlderAccountSearch::State::received(std::uint64_t from, const std::vector<SearchHit>& hits) {
  if (from != run || phase != Phase::searching || cancelled) return;
  std::vector<RemoteEntryRecord> entries;
  entries.reserve(hits.size());
  for (const auto& hit : hits) {
    RemoteEntryRecord& entry = entries.emplace_back();
    for (const auto& [name, value] : hit)
      entry[name] = name == "FileName" ? OlderAccountSearch::fullPath(root, value) : value;
  }
  if (reports.received) reports.received(entries);
}

void OlderAccountSearch::State::end(std::uint64_t from, End how, const std::string& error) {
  if (from != run || phase == Phase::idle) return;
  phase = Phase::idle;
  stopTunnel();
  // The report may start the next search: it works on copies.
  const Reports ending = reports;
  if (cancelled) how = End::cancelled;
  switch (how) {
    case End::finished:
      if (ending.finished) ending.finished();
      break;
    case End::failed:
      if (ending.failed) ending.failed(error);
      break;
    case End::cancelled:
      if (ending.cancelled) ending.cancelled();
      break;
  }
}

void OlderAccountSearch::cancel() {
  State& s = *state_;
  if (s.phase == State::Phase::idle || s.cancelled) return;
  s.cancelled = true;
  // The utility is stopped; its completion ends the search. A tunnel still starting ends it when ready.
  if (s.phase == State::Phase::searching && s.controller) s.controller->cancelSearch();
}

bool OlderAccountSearch::isRunning() const { return state_->phase != State::Phase::idle; }

}  // namespace velmor::app
