// One item of the Restore tab's tree: a stored file or folder, the placeholder row, or the root. Owned by
// its parent (the root by the tree); main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::app {

struct RemoteTreeNode {
  std::string relativePath;  // the name shown
  std::string fullPath;      // the path below the tree's root, without a leading "/"
  int checkState = 0;        // 1 checked, 0 unchecked, -1 partly checked
  bool isAFile = false;
  bool isExpanded = false;
  bool isPlaceholder = false;
  std::string fileSize;          // the size text shown ("-" for folders)
  std::string modificationDate;  // the date text shown
  std::string fileVersion;
  std::int64_t mSize = 0;
  RemoteTreeNode* parent = nullptr;
  std::vector<std::unique_ptr<RemoteTreeNode>> children;
};

}  // namespace velmor::app
