// The daemon-core services that common code calls: the account registry and the daemon controller.
// The daemon installs its implementation at start through setShared(); until then (and in programs without
// a daemon core) this base class answers as for an unknown account. Implementations must be safe to call
// from any thread; shared() and setShared() are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class DaemonServices {
 public:
  virtual ~DaemonServices() = default;

  // Registry. Account type: 0 storage service without deduplication, 1 or 2 deduplicating server,
  // 3 rsync-type or not known yet (the answer here).
  virtual int typeOfUser(std::string_view userName);
  // True when typeOfUser answers 1 or 2.
  virtual bool isDedupServerForUserName(std::string_view userName);
  // The account's folder name for this machine; never nil (empty here).
  virtual std::string currentMPCNameForUser(std::string_view userName);
  // The storage server port from the profile's last-login details ("ztssrvrport"), "443" when the file or
  // the key is missing.
  virtual std::string getZTSSrvPort(std::string_view profileName);

  // Controller. Path of an id of the controller's own table (its numbering is not VDSupportFileManager's);
  // empty here.
  virtual std::string pathForApplicationFile(int fileId);
  // The older-product account user name: empty from start-up until the account's details arrive, then
  // the stored value, nil when that has none.
  virtual std::optional<std::string> currentdunmeerUserName();
  // The account user name the daemon works for; nil before the account's details arrive.
  virtual std::optional<std::string> currentvelmorUserName();
  // The idle watcher's callbacks: the system became idle / is busy again. Nothing happens here.
  virtual void timerBeginsIdling();
  virtual void timerFinishedIdling();

  // The installed services, or the base answers when none is installed.
  static std::shared_ptr<DaemonServices> shared();
  // Installs the services for the process; nullptr restores the base answers.
  static void setShared(std::shared_ptr<DaemonServices> services);

  // A number that grows whenever the two user names above may answer differently: an installed
  // implementation calls userNamesChanged() after each change of them (setShared counts as one), so a
  // caller may keep the names it read until the number moves.
  static std::uint64_t userNamesVersion();
  static void userNamesChanged();
};

// Creates the folder with every missing parent; an existing folder and other failures are no error.
void createDirectoryHierarchyAtPath(std::string_view path);

}  // namespace velmor
