/*
 * Collects deleted paths in one of two shapes, fixed at construction by dedup_: a flat list, or
 * lists grouped by computer folder. add and addTreePath filter and store, fileText serialises, and
 * hand writes the file before it returns the message, so the daemon is not told of a file that
 * failed to be written.
 */
#include "app/restore/DeletedPathsForDaemon.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

// On a dedup server a path naming only the device folder, such as "/C", gives an empty string.
std::string DeletedPathsForDaemon::treePath(const std::string& reported, bool dedup) {
  std::string path = reported.empty() ? reported : reported.substr(1);
  if (!dedup) return path;
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// "/C/a/b" is stored as "/a/b", under "C" for other accounts. "/C", "/C/" and "//a" are refused. A
// line break would split one path into two records in the text file.
void DeletedPathsForDaemon::add(const std::string& reported) {
  if (reported.find_first_of("\r\n") != std::string::npos) return;
  const std::string path = reported.empty() ? reported : reported.substr(1);
  const auto slash = path.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return;
  if (dedup_)
    lines_.push_back(path.substr(slash));
  else
    byComputer_[path.substr(0, slash)].push_back(path.substr(slash));
}

void DeletedPathsForDaemon::addTreePath(const std::string& path) {
  if (!dedup_) return add(path);
  if (path.size() < 2 || path.front() != '/' || path.find_first_of("\r\n") != std::string::npos) return;
  lines_.push_back(path);
}

void DeletedPathsForDaemon::clear() {
  lines_.clear();
  byComputer_.clear();
}

// Lines are joined without a final newline.
std::string DeletedPathsForDaemon::fileText() const {
  if (dedup_) {
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) text += (i ? "\n" : "") + lines_[i];
    return text;
  }
  platform::PlistDict dict;
  for (const auto& [computer, paths] : byComputer_) {
    platform::PlistArray list;
    for (const auto& path : paths) list.emplace_back(path);
    dict.emplace(computer, platform::PlistValue(std::move(list)));
  }
  return platform::PropertyList::toXml(platform::PlistValue(std::move(dict)));
}

// The records stay in place afterwards, so call clear() before gathering the next batch. When
// nothing was recorded, error is left untouched and no file is written.
std::optional<nlohmann::json> DeletedPathsForDaemon::hand(const std::string& filePath, const std::string& profile,
                                                          const std::string& userName, std::string* error) const {
  if (empty()) return std::nullopt;
  std::error_code made;
  // A failure here is not checked, because the write that follows then fails and reports the
  // reason.
  std::filesystem::create_directories(std::filesystem::path(filePath).parent_path(), made);
  const auto status = platform::SecureFile::writeAtomically(filePath, fileText(), 0600);
  if (!status.ok()) {
    if (error) *error = status.message();
    return std::nullopt;
  }
  return nlohmann::json{{"type", "DeleteFilesFromDB"},
                        {"data", {{"Profile", profile}, {"UserName", userName}, {"Location", "Online"}}}};
}

}  // namespace velmor::app
