// A list of folders and the test whether a path lies under one of them. Names are compared exactly and on
// component boundaries: "/a/Doc" holds "/a/Doc" and "/a/Doc/x", never "/a/Docs" nor "/a/doc". A folder
// written with a trailing "/" holds what lies inside it, not its own slash-less path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/scheduler/FileRef.h"

namespace velmor::daemon {

class FolderPath {
 public:
  // Replaces the list, in order; an empty array leaves no folder.
  void SetFolders(const std::vector<std::string>& folders);
  const std::vector<std::string>& Folders() const { return folders_; }

  // 0 when the path lies under one of the folders (its position goes to foundIndex and becomes the next
  // search's start, since successive events tend to fall in the same folder); otherwise non-zero.
  int Compare(const FileRef& path, int* foundIndex = nullptr);

  // 0 when path is folder or lies under it, non-zero otherwise.
  static int CompareFolder(std::string_view path, std::string_view folder);

 private:
  std::vector<std::string> folders_;
  size_t iterateIndex_ = 0;
};

}  // namespace velmor::daemon
