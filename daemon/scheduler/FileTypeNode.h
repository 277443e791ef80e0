// A balanced search tree of file types (".txt", ".jpg", …), looked up with a path's type: its text from
// the last "." of the last component, the dot included. Comparison is exact, byte by byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/scheduler/FileRef.h"

namespace velmor::daemon {

class FileTypeNode {
 public:
  explicit FileTypeNode(std::string data) : data_(std::move(data)) {}

  // Sorts the types and builds the tree; nullptr for an empty list.
  static std::unique_ptr<FileTypeNode> CreateTree(std::vector<std::string> types);
  // 0 when the path's text from index is one of the tree's types; otherwise the last comparison result.
  static int TreeLookUp(const FileTypeNode* root, const FileRef& path, int index);

  // The path's bytes from index against this node's text: negative, 0 or positive. index -1 (no type)
  // equals only an empty node text.
  int Compare(const FileRef& path, int index) const;

  const std::string& Data() const { return data_; }
  const FileTypeNode* Parent() const { return parent_; }
  const FileTypeNode* LChild() const { return left_.get(); }
  const FileTypeNode* RChild() const { return right_.get(); }

 private:
  static std::unique_ptr<FileTypeNode> build(const std::vector<std::string>& sorted, size_t start, size_t end,
                                             FileTypeNode* parent);

  std::string data_;
  FileTypeNode* parent_ = nullptr;  // the owning node; outlives this one
  std::unique_ptr<FileTypeNode> left_;
  std::unique_ptr<FileTypeNode> right_;
};

}  // namespace velmor::daemon
