// The local backup drive chosen from the console: its name (a single component naming a volume mounted
// now under the volumes root), the drive file, the permission marker and the account's entry in the
// machine's multiple-computer state; and the texts the settings answers show of it. Files in the home are
// read with the user's care and written atomically as the user's files; the machine-wide state file is
// changed under its lock. Stateless apart from its context; safe to call from any thread.
#pragma once

#include <functional>
#include <string>

#include "daemon/remote/PageCommandContext.h"

namespace velmor::daemon {

class ConsoleDrives {
 public:
  static constexpr int kTagApplication = 100;

  struct Host {
    // Whether the application runs for the profile's user; empty means it does not.
    std::function<bool(const std::string& profile)> isApplicationRunning;
    // The daemon reports the local backup's usage itself.
    std::function<void(const std::string& account, const std::string& profile)> uploadLocalBackupQuota;
  };

  ConsoleDrives(PageCommandContext context, Host host);

  // setdrive; false when the name was refused or the drive file could not be written (nothing changed).
  bool setLocalBackupDrive(const std::string& driveName);
  // The last component of the chosen drive ("" when none).
  std::string destinationDriveName() const;
  // The text of the used-space file, or "0".
  std::string localDriveUsedSpace() const;

 private:
  bool writeUserFile(const std::string& path, const std::string& bytes) const;

  PageCommandContext context_;
  Host host_;
};

}  // namespace velmor::daemon
