// The attributes of the other system's backup databases ("Backups.backupdb") after an older restore: each
// item the restore put directly into its location is searched for databases, down to five levels below
// the location, and each database's saved lists are applied ("user." names only) and removed. The search
// and the lists run with the profile user's rights; no link is followed, hidden entries are passed over.
// One call at a time; holds only values fixed at construction.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIdentity.h"

namespace velmor::daemon {

class LegacyXattrRestore {
 public:
  static constexpr const char* kDatabaseName = "Backups.backupdb";
  // A folder is searched while its path below the location has fewer components than this.
  static constexpr int kDepthLimit = 6;
  // Applies and removes the lists of one database folder (tests record the folders instead).
  using Reset = std::function<void(const std::string& folder)>;

  // An empty reset applies the lists with the attribute manager as the profile user.
  LegacyXattrRestore(std::string profile, std::string restoreLocation, Reset reset = {});

  // The restored items (names directly in the location): each is searched from the location afresh.
  void searchXattributesIn(const std::vector<std::string>& restoredItems) const;
  // One folder: a database is reset; any other folder is searched for databases.
  void restoreXattributes(const std::string& folder) const;

 private:
  bool takeProfileRights(std::optional<platform::FileIdentity>& identity) const;
  void collect(const std::string& folder, std::vector<std::string>& databases) const;
  void resetAll(const std::vector<std::string>& databases) const;

  std::string profile_;
  std::string location_;
  Reset reset_;
};

}  // namespace velmor::daemon
