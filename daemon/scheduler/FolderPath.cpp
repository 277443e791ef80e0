#include "daemon/scheduler/FolderPath.h"

namespace velmor::daemon {

void FolderPath::SetFolders(const std::vector<std::string>& folders) {
  folders_ = folders;
  iterateIndex_ = 0;
}

int FolderPath::CompareFolder(std::string_view path, std::string_view folder) {
  if (folder.empty()) return -1;
  if (path.size() < folder.size()) return -1;
  const int c = path.compare(0, folder.size(), folder);
  if (c != 0) return c < 0 ? -1 : 1;
  if (path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/') return 0;
  return 1;
}

int FolderPath::Compare(const FileRef& path, int* foundIndex) {
  if (folders_.empty()) return -1;
  if (iterateIndex_ >= folders_.size()) iterateIndex_ = 0;
  int last = -1;
  size_t i = iterateIndex_;
  do {
    last = CompareFolder(path.CString(), folders_[i]);
    if (last == 0) {
      iterateIndex_ = i;
      if (foundIndex != nullptr) *foundIndex = static_cast<int>(i);
      return 0;
    }
    i = (i + 1) % folders_.size();
  } while (i != iterateIndex_);
  return last;
}

}  // namespace velmor::daemon
