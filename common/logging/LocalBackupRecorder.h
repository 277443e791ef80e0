// Where an upload run to a local device records the files it stored: the account's device-database
// manager. The daemon installs a provider at start that hands out each account's manager; without one a
// local run records nothing. The provider is safe to set and use from any thread; recorders say their own.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor {

class LocalBackupRecorder {
 public:
  virtual ~LocalBackupRecorder() = default;
  virtual void setMIsLocalBackupRunning(bool running) = 0;
  // Copies the record and queues it for the device database.
  virtual void addBackedUpFile(const platform::PlistDict& record) = 0;
  virtual void stopDBOperation() = 0;

  using Provider = std::function<std::shared_ptr<LocalBackupRecorder>(std::string_view userName)>;
  // The recorder of an account's local device (nullptr when there is none or no provider is installed).
  static std::shared_ptr<LocalBackupRecorder> forUser(std::string_view userName);
  static void setProvider(Provider provider);
};

}  // namespace velmor
