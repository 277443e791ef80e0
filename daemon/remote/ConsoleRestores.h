// The page commands that read and set the restore destination and start online and local restores of a
// browser's chosen files. A destination is taken only inside the profile's home or on a volume mounted
// now, with its links resolved, outside the system's folders and where the profile's user may write;
// list lines must stay relative, without "..", and without control characters. Every restore writes its
// set and size list to files of its own (named in the request), so two browsers never share one; all
// files are the profile user's, written atomically. A refused command writes and starts nothing.
// One per page-command channel; used from that channel's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/PageCommandContext.h"

namespace velmor::daemon {

class ConsoleRestores {
 public:
  static constexpr int kTagApplication = 100;

  // One line of a restore list.
  struct Entry {
    std::string path;  // relative: no leading or trailing "/"
    bool isFolder = false;
    std::string size;
    std::optional<std::string> version;  // snapshot restores only
  };
  // The files a restore's set and size list went to.
  struct SavedSet {
    std::string restoreSetPath;
    std::string restoreSetSizePath;
  };

  explicit ConsoleRestores(PageCommandContext context);

  // "<item cmd="setpath" path="…"/>" with the stored destination ("" when none).
  std::string getRemoteDestinationPath() const;
  // The destination confined (see above) and written to the "RestorePath" file; false when refused.
  bool setRestoreDestinationPath(const std::string& text);
  // setpath: the destination, then the application is told.
  void setRestoreLocation(const std::string& path);
  // restore and lrestore: info is the command's attributes, data the raw command text.
  void startOnlineRestoreWithInfo(const ConsoleItemRecord::Attributes& info, const std::string& data);
  void startLocalRestoreWithInfo(const ConsoleItemRecord::Attributes& info, const std::string& data);

  // The destination the console named, resolved; nullopt when refused (the reason is traced).
  std::optional<std::string> confinedDestination(const std::string& text) const;
  // The lines of a restore list (CR LF separated); nullopt when a line is refused.
  std::optional<std::vector<Entry>> entriesOfList(const std::string& content, bool snapshot) const;
  // Writes the set and size list of the restore's kind to files of their own; an empty list also removes
  // the shared files of that kind. nullopt when a file could not be written.
  std::optional<SavedSet> saveDataToDisk(const std::vector<Entry>& entries);

  bool isLocalDiskRestore() const { return isLocalDiskRestore_; }
  // The kind whose files saveDataToDisk() writes: the local device's, or the online (not snapshot) one's.
  void setLocalDiskRestore(bool local) {
    isLocalDiskRestore_ = local;
    isSnapShotRestore_ = false;
  }
  bool isSnapShotRestore() const { return isSnapShotRestore_; }
  const std::string& snapShotEndDate() const { return snapShotEndDate_; }

 private:
  // True when the restore was requested; false when it was refused or its files could not be written.
  bool startRestore(const ConsoleItemRecord::Attributes& info, const std::string& data);
  void restoreFromServerDedupDict(const std::optional<nlohmann::json>& device, const SavedSet& files,
                                  const std::string& location);
  void saveEmptyDataToDisk();
  // The path keys of the shared set and size-list files of the restore's kind.
  std::pair<const char*, const char*> kindKeys() const;
  std::optional<std::string> storedDestination() const;
  bool writeUserFile(const std::string& path, const std::string& bytes) const;

  PageCommandContext context_;
  bool isLocalDiskRestore_ = false;
  bool isSnapShotRestore_ = false;
  std::string snapShotEndDate_;
  std::uint64_t requests_ = 0;
};

}  // namespace velmor::daemon
