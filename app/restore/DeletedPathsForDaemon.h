// The paths a delete removed from the account, gathered for the daemon, which takes them out of its records
// on "DeleteFilesFromDB": for dedup accounts a text file of "/"-prefixed paths below the computer, one a
// line; for other accounts a property list of the paths below each computer folder. The file is written by
// the user's program in the user's folder, whole and owner-only; the daemon reads it as the user and removes
// it. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::app {

class DeletedPathsForDaemon {
 public:
  explicit DeletedPathsForDaemon(bool dedup) : dedup_(dedup) {}

  // The Restore tab's tree path of a path the storage utility reports deleted ("/C/a/b": "C/a/b"; on a
  // dedup server the device folder C is dropped: "a/b").
  static std::string treePath(const std::string& reported, bool dedup);

  // Records a reported path; one holding a line break, or naming no item below a computer, is left out.
  void add(const std::string& reported);
  // Records a path as the Restore tab's tree names it, "/" in front (on a dedup server without the device
  // folder, as the daemon's list holds it).
  void addTreePath(const std::string& path);
  bool empty() const { return dedup_ ? lines_.empty() : byComputer_.empty(); }
  void clear();

  // The file's bytes as the daemon reads them.
  std::string fileText() const;
  // Writes the file (0600, replacing any) and answers the message for the daemon; nullopt when nothing was
  // recorded or the file could not be written (error then holds why).
  std::optional<nlohmann::json> hand(const std::string& filePath, const std::string& profile,
                                     const std::string& userName, std::string* error = nullptr) const;

 private:
  bool dedup_;
  std::vector<std::string> lines_;
  std::map<std::string, std::vector<std::string>> byComputer_;
};

}  // namespace velmor::app
