// What a device-database query tells its controller, on the main queue. Bodies are empty by default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/db/LocalIndexResultRecord.h"

namespace velmor::app {

class DeviceDatabaseQuery;

// A query's records: listing entries, DeviceSearchRecord, DeviceStoredEntryRecord or one
// DevicePropertiesResult, as the query says.
using DeviceRecords = std::vector<LocalIndexResultRecord>;

class DeviceDatabaseQueryDelegate {
 public:
  virtual ~DeviceDatabaseQueryDelegate() = default;
  // The query's result; nullopt where the query answers nothing (no database on the device yet).
  virtual void queryFinishedWithOutput(const std::optional<DeviceRecords>& /*output*/, DeviceDatabaseQuery& /*query*/) {}
  virtual void queryFailedWithError(const std::string& /*error*/, DeviceDatabaseQuery& /*query*/) {}
  // A batch of the folder-structure listing, which then goes on.
  virtual void queryDidRecieveData(const DeviceRecords& /*entries*/, DeviceDatabaseQuery& /*query*/) {}
  virtual void setIsListingRunning(bool /*running*/) {}
};

}  // namespace velmor::app
