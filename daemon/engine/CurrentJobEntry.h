// One running core operation as the CurrentJobs file lists it under its account: the four values of the
// request that started it. A value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/engine/CoreOperationRequest.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

struct CurrentJobEntry {
  std::string profileName;
  std::int64_t operationDetailedType = 0;
  std::int64_t operationStartType = 0;
  std::int64_t operationType = 0;

  static CurrentJobEntry fromRequest(const CoreOperationRequest& request) {
    return {request.profileName(), request.operationDetailedType(), request.operationStartType(),
            request.operationType()};
  }

  // The file's dictionary: all four keys, always.
  platform::PlistValue toPlist() const {
    return platform::PlistDict{{"profileName", profileName},
                               {"operationDetailedType", operationDetailedType},
                               {"operationStartType", operationStartType},
                               {"operationType", operationType}};
  }

  bool operator==(const CurrentJobEntry&) const = default;
};

}  // namespace velmor::daemon
