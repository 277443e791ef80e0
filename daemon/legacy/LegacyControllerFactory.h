// Makes the controller of a "BackupRestore" start, after the checks that keep a local client from making
// root act outside its user's rights: names that are valid account and profile names, per-job names that
// are one plain path component (a drive also an absolute path), and an account that the profile's own login
// details name with a known account type. A refused start makes nothing; the route then records nothing.
// Until a kind's own controller exists, the kind gets the controller that says so. Used on the daemon's
// main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyOperationController.h"
#include "daemon/legacy/LegacyStart.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class LegacyControllerFactory {
 public:
  using Maker = std::function<std::shared_ptr<LegacyOperationController>(LegacyStart, LegacyHost&)>;

  // Requires: the host outlives the factory and its controllers.
  explicit LegacyControllerFactory(LegacyHost& host, std::shared_ptr<platform::Clock> clock = nullptr);

  // The start's kind and names, checked; nullopt (reason in *why) for a message that is no acceptable start.
  static std::optional<LegacyStart> startFromMessage(const nlohmann::json& job, std::string* why = nullptr);

  // The set-up controller of the start, its account loaded; nullptr (reason in *why) when refused.
  std::shared_ptr<LegacyOperationController> controllerForStart(const nlohmann::json& job, std::string* why = nullptr);

  // A kind's own controller in place of the unavailable one.
  void setMaker(LegacyKind kind, Maker maker);

 private:
  LegacyHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  std::map<LegacyKind, Maker> makers_;
};

}  // namespace velmor::daemon
