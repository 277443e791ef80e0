// A profile's online and local backup sets as the web console shows them: the set's paths as record text,
// and per entry its size and file count from the size files the daemon's size calculators (and, for dedup
// accounts, the dedup set store) write. Folders get a trailing "/"; paths on the system volume can be shown
// in the volumes-root form the console knows. Read-only; files in the home are read without following
// links and paths are looked at as the profile's user. Safe to call from any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/remote/ConsoleStoreHost.h"

namespace velmor::daemon {

class BackupSetRecords {
 public:
  // The name of the volume mounted at "/"; empty means the system's mount table.
  using RootVolumeName = std::function<std::string()>;

  // Requires: host outlives this object.
  explicit BackupSetRecords(ConsoleStoreHost& host, RootVolumeName rootVolumeName = {});

  // "OnlineBackupSet" gives the online set, any other type the local one: "path/\r\n" for a folder,
  // "path\r\n" otherwise; the empty text for a missing or empty list.
  std::string getBackupsetChanges(const std::string& typeOfBackupSet, const std::string& profileName,
                                  const std::string& userName) const;
  // [{"path", "size", "count"}] in the size file's order.
  nlohmann::json getBackupSetSizeDetailsForBackupType(const std::string& typeOfBackupSet,
                                                      const std::string& profileName,
                                                      const std::string& userName,
                                                      bool shouldHandleCurrentVolumePath) const;
  // The path with the volumes root and the system volume's name in front when that path exists there;
  // otherwise (and for paths in homes, the user folders and the volumes root) the path unchanged.
  std::string addCurrentVolumePathComponent(const std::string& path,
                                            const platform::ProfileFiles::Profile& profile) const;

 private:
  ConsoleStoreHost& host_;
  RootVolumeName rootVolumeName_;
};

}  // namespace velmor::daemon
