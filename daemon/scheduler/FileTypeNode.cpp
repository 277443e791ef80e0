#include "daemon/scheduler/FileTypeNode.h"

#include <algorithm>

namespace velmor::daemon {

std::unique_ptr<FileTypeNode> FileTypeNode::CreateTree(std::vector<std::string> types) {
  if (types.empty()) return nullptr;
  std::sort(types.begin(), types.end());
  return build(types, 0, types.size() - 1, nullptr);
}

std::unique_ptr<FileTypeNode> FileTypeNode::build(const std::vector<std::string>& sorted, size_t start,
                                                  size_t end, FileTypeNode* parent) {
  const size_t middle = start + (end - start) / 2;
  auto node = std::make_unique<FileTypeNode>(sorted[middle]);
  node->parent_ = parent;
  if (middle > start) node->left_ = build(sorted, start, middle - 1, node.get());
  if (middle < end) node->right_ = build(sorted, middle + 1, end, node.get());
  return node;
}

int FileTypeNode::Compare(const FileRef& path, int index) const {
  if (index < 0) return data_.empty() ? 0 : -1;
  const std::string_view text = path.CString();
  size_t p = static_cast<size_t>(index);
  size_t n = 0;
  for (; p < text.size() && n < data_.size(); ++p, ++n) {
    const int diff = static_cast<unsigned char>(text[p]) - static_cast<unsigned char>(data_[n]);
    if (diff != 0) return diff;
  }
  if (p >= text.size()) return n == data_.size() ? 0 : -1;
  return 1;
}

int FileTypeNode::TreeLookUp(const FileTypeNode* root, const FileRef& path, int index) {
  int result = -1;
  for (const FileTypeNode* node = root; node != nullptr;) {
    result = node->Compare(path, index);
    if (result == 0) return 0;
    node = result < 0 ? node->LChild() : node->RChild();
  }
  return result;
}

}  // namespace velmor::daemon
