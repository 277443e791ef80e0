// The exclusion marks of the tree of the computer's files: the account's "User specified Exclusion" and
// "User Profile Default Exclusion" paths switched on in the application's settings file. A path is marked when it lies
// inside one of them by whole components, the rule the daemon applies, so the tree marks exactly what the
// backup leaves out; a "/" entry marks the start-up volume itself (its rows inherit the mark). A plain
// value read again when the lists change; the tree's own exclude action writes one path's state into the
// file under its lock. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace velmor::app {

class TreeExclusions {
 public:
  // Reads the account's entry of the settings file; missing or unreadable lists are empty.
  void load(const std::string& settingsFile, const std::string& account);
  void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
  bool isExcluded(const std::string& realPath) const;
  // The path leaves or joins the exclusions: off in both lists, or on in the profile's defaults when it is
  // one of the profile's default candidates and in the person's list otherwise. False when the settings
  // file could not be written (the lists then stay as they were).
  bool setExcluded(const std::string& settingsFile, const std::string& account, const std::string& realPath,
                   bool excluded, const std::vector<std::string>& profileDefaults);
  // A change the exclusion preferences made: the path joins or leaves the marks here (the preferences
  // write the file themselves).
  void note(const std::string& realPath, bool excluded);
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

}  // namespace velmor::app
