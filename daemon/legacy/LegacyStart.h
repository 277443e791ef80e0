// A "BackupRestore" start as the older route takes it: the job's kind and names, the per-job values the
// controllers read and the whole message. A plain value, filled and checked by the controller factory.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyKind.h"

namespace velmor::daemon {

struct LegacyStart {
  LegacyKindFacts kind;
  // The JobType as sent ("VersionRestore" registers as "IntRestore").
  std::string jobType;
  std::string account;
  OperationProfile profile;
  // Each one plain path component or empty.
  std::string mpcName;
  std::string deviceId;
  std::string nickName;
  // One plain path component, an absolute path, or empty.
  std::string driveName;
  bool isRemoteStart = false;
  nlohmann::json message;
};

}  // namespace velmor::daemon
