// The account's list of ticked backup-history folders ("Backups.backupdb"), which the advanced preferences
// and the monitor read: a property-list array of real paths, changed under the file's lock and replaced
// whole (the preferences write it too). Each change answers whether the file now differs from before.
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace velmor::app {

class TimeMachineList {
 public:
  static constexpr const char* kFolderName = "Backups.backupdb";

  explicit TimeMachineList(std::string path) : path_(std::move(path)) {}
  bool exists() const;
  std::vector<std::string> paths() const;
  // Appends the path (made with that one entry when the file is missing); a path already listed stays once.
  bool add(const std::string& path);
  // Removes the path's entries when the file exists.
  bool remove(const std::string& path);
  // Empties a list that holds entries.
  bool clear();

 private:
  bool write(const std::vector<std::string>& paths) const;

  std::string path_;
};

}  // namespace velmor::app
