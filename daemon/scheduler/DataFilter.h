// Whether a changed path is of interest to continuous protection: under a watched folder, of an included
// type, not under an excluded folder, not matching an excluded name or folder pattern. Used by the one
// reading thread of its watcher; not locked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/scheduler/BasicRegex.h"
#include "daemon/scheduler/FileRef.h"
#include "daemon/scheduler/FileTypeNode.h"
#include "daemon/scheduler/FolderPath.h"

namespace velmor::daemon {

class DataFilter {
 public:
  // An empty list removes the watch list.
  void SetFolderWatchList(const std::vector<std::string>& paths);
  const FolderPath* FolderWatchList() const { return folderWatchList_.get(); }
  void SetIncludeFileTypes(const std::vector<std::string>& types);
  // Only drops an earlier exclusion of types: the watch controller applies the account's own exclusion rules.
  void SetExcludeFiles(const std::vector<std::string>& types);
  void SetExcludeAbsPathList(const std::vector<std::string>& folders);
  void SetExcludeFileNamePattern(const std::vector<std::string>& patterns);
  void SetExcludeFolderPattern(const std::vector<std::string>& patterns);

  // One matcher per pattern; with upperCase the pattern is upper-cased and the subject compared upper-cased.
  static std::vector<std::unique_ptr<BasicRegex>> ExcludePathBasic(const std::vector<std::string>& patterns,
                                                                   bool upperCase);

  // 1 when the change is of interest, -1 otherwise.
  int FileChangeEvent(const FileRef& path, int eventType = 0);

 private:
  std::unique_ptr<FolderPath> folderWatchList_;
  std::unique_ptr<FileTypeNode> fileWatchList_;
  std::unique_ptr<FileTypeNode> excludeFiles_;
  std::unique_ptr<FolderPath> excludeAbsPathList_;
  std::vector<std::unique_ptr<BasicRegex>> fileNamePatternEx_;
  std::vector<std::unique_ptr<BasicRegex>> folderPatternEx_;
};

}  // namespace velmor::daemon
