// Puts back the attribute lists of "Backups.backupdb" folders that a finished restore wrote below the
// restore destination, looking at most five levels below the destination. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmor::app {

class RestoreAttributeRepair {
 public:
  static constexpr std::size_t kMaxDepth = 5;
  // Repairs one restored "Backups.backupdb" folder (the shared attribute manager in the program).
  using Repair = std::function<void(const std::string& folder)>;

  RestoreAttributeRepair(std::string destination, Repair repair)
      : destination_(std::move(destination)), repair_(std::move(repair)) {}

  // Where a restored item landed below the destination.
  static std::string restoredLocation(const std::string& path, const std::string& destination, bool isZTSUser,
                                      bool localDisk);
  // Repairs below the restored location of each path.
  void searchXattributesIn(const std::vector<std::string>& paths, bool isZTSUser, bool localDisk);
  void restoreXattributes(const std::string& path);
  // The number of components of a path below the destination; 0 for a path outside it.
  std::size_t depthBelowDestination(const std::string& path) const;

 private:
  std::string destination_;
  Repair repair_;
};

}  // namespace velmor::app
