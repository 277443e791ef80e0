// The service checks of the daemon core: whether the service's web host can be reached (and the
// "NetworkReachability" notices the console sessions watch), a JSON call over https, and the plan rule
// that decides whether an account takes part in the console's parent-account handling. The rule of the
// notices: every unreachable result posts NO; a reachable one posts YES only after a NO (the state starts
// as NO). Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/NetworkChangeWatch.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ServiceReachability {
 public:
  static constexpr const char* kNotification = "NetworkReachability";
  static constexpr const char* kKey = "Rechability";
  // Replies above this are refused rather than held in memory.
  static constexpr std::size_t kMaxReplyBytes = 16u << 20;

  explicit ServiceReachability(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

  // Starts the watch of the service's web host (the host of the HTTP context's service web site): an
  // evaluation on a worker, its result applied on the main queue while the object lives. Without a
  // configured host there is nothing to watch.
  static void constructNWReachablityObject(const std::shared_ptr<ServiceReachability>& reachability);

  // Evaluates again whenever the machine's links, addresses or routes change. False when the kernel's
  // news cannot be heard (the start-up check still ran).
  static bool watchNetworkChanges(const std::shared_ptr<ServiceReachability>& reachability);

  // One evaluation's result, under the rule above.
  void reachabilityChanged(bool reachable);
  bool isReachable() const { return isReachable_.load(); }

  // Whether the host's name resolves and a UDP socket can be connected to one of its addresses (no packet
  // is sent). Blocks for the name lookup.
  static bool isHostReachable(const std::string& host);
  // The host part of an http(s) URL; empty when there is none.
  static std::string hostOfUrl(const std::string& url);

  // GET of an https URL ("Connection: close"); the reply parsed as a JSON object or array, else none.
  static std::optional<nlohmann::json> httpCall(const std::string& url);

  // The plan rule over an account's login details: a business account is one with a parent account, or with a
  // plan other than "Personal" ("Unpaid" only with a non-empty special plan); details without a plan pass.
  static bool validateUser(const platform::PlistDict& loginDetails);

 private:
  platform::NotificationCenter& center_;  // the process's center outlives the daemon's objects
  std::mutex mutex_;                      // keeps the test and the post of one result together
  std::atomic<bool> isReachable_{false};
  std::unique_ptr<platform::NetworkChangeWatch> watch_;
};

}  // namespace velmor::daemon
