/*
 * Decides by a chain of tests whether a changed path is reported; the first refusal ends the
 * chain. The setters replace an earlier list instead of adding to it, and FileChangeEvent skips a
 * list that is null or empty.
 */
#include "daemon/scheduler/DataFilter.h"

#include <cctype>

namespace velmor::daemon {

namespace {
// Null stands for "no such rule"; an empty FolderPath would still be consulted by FileChangeEvent.
std::unique_ptr<FolderPath> folderListOf(const std::vector<std::string>& folders) {
  if (folders.empty()) return nullptr;
  auto list = std::make_unique<FolderPath>();
  list->SetFolders(folders);
  return list;
}
}  // namespace

void DataFilter::SetFolderWatchList(const std::vector<std::string>& paths) { folderWatchList_ = folderListOf(paths); }

void DataFilter::SetIncludeFileTypes(const std::vector<std::string>& types) {
  fileWatchList_ = FileTypeNode::CreateTree(types);
}

void DataFilter::SetExcludeFiles(const std::vector<std::string>& /*types*/) { excludeFiles_.reset(); }

void DataFilter::SetExcludeAbsPathList(const std::vector<std::string>& folders) {
  excludeAbsPathList_ = folderListOf(folders);
}

void DataFilter::SetExcludeFileNamePattern(const std::vector<std::string>& patterns) {
  fileNamePatternEx_ = ExcludePathBasic(patterns, false);
}

void DataFilter::SetExcludeFolderPattern(const std::vector<std::string>& patterns) {
  folderPatternEx_ = ExcludePathBasic(patterns, false);
}

std::vector<std::unique_ptr<BasicRegex>> DataFilter::ExcludePathBasic(const std::vector<std::string>& patterns,
                                                                      bool upperCase) {
  std::vector<std::unique_ptr<BasicRegex>> out;
  for (std::string pattern : patterns) {
    if (upperCase) {
      // The cast to unsigned char matters: toupper is undefined for the negative values that bytes
      // of non-ASCII names can have.
      for (char& c : pattern) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto matcher = std::make_unique<BasicRegex>(std::move(pattern));
    matcher->SetCaseInsensitiveL(!upperCase);
    out.push_back(std::move(matcher));
  }
  return out;
}

int DataFilter::FileChangeEvent(const FileRef& path, int /*eventType*/) {
  // With no list set the state stays undecided and the answer is -1, so a filter without rules
  // reports nothing. With only "/home" watched, "/home/a" gives 1 and "/etc/a" gives -1.
  enum class State { undecided, report, drop } state = State::undecided;
  if (folderWatchList_) {
    if (folderWatchList_->Compare(path) != 0) return -1;
    state = State::report;
  }
  if (fileWatchList_) {
    if (FileTypeNode::TreeLookUp(fileWatchList_.get(), path, path.FileTypeLocation()) != 0) return -1;
    state = State::report;
  }
  if (excludeAbsPathList_) state = excludeAbsPathList_->Compare(path) == 0 ? State::drop : State::report;
  if (state == State::drop) return -1;
  if (excludeFiles_) {
    if (FileTypeNode::TreeLookUp(excludeFiles_.get(), path, path.FileTypeLocation()) == 0) return -1;
    state = State::report;
  }
  if (!fileNamePatternEx_.empty()) {
    // Name patterns are matched from the last component on, folder patterns further down from the
    // start of the path.
    if (BasicRegex::MatchList(fileNamePatternEx_, path, FileRef::LocateLastComponent(path.CString()))) return -1;
    state = State::report;
  }
  if (folderPatternEx_.empty()) return state == State::report ? 1 : -1;
  return BasicRegex::MatchList(folderPatternEx_, path, 0) ? -1 : 1;
}

}  // namespace velmor::daemon
