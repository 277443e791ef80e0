#include "daemon/scheduler/CDPChangeSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmor::daemon {

namespace {

std::string cdpSetParent(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return slash == 0 && path.size() > 1 ? "/" : std::string();
  return path.substr(0, slash);
}

std::string cdpSetReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Root-only, written under a temporary name and renamed, so the file is never seen half-written.
bool cdpSetWriteAtomically(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  const bool ok = ::fsync(fd) == 0 && ::close(fd) == 0;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool CDPChangeSet::add(const std::string& path) {
  if (path.empty()) return true;
  std::lock_guard guard(mutex_);
  if (paths_.size() + spilledPaths_ >= maxPaths_ && paths_.count(path) == 0) return false;
  paths_.insert(path);
  return true;
}

void CDPChangeSet::putBack(const std::vector<std::string>& paths) {
  std::lock_guard guard(mutex_);
  for (const auto& p : paths) {
    if (!p.empty()) paths_.insert(p);
  }
}

void CDPChangeSet::clear() {
  std::lock_guard guard(mutex_);
  paths_.clear();
}

void CDPChangeSet::collapseTo(const std::vector<std::string>& paths) {
  std::lock_guard guard(mutex_);
  paths_.clear();
  if (!spillPath_.empty()) ::unlink(spillPath_.c_str());
  spilledPaths_ = 0;
  for (const auto& p : paths) {
    if (!p.empty()) paths_.insert(p);
  }
}

size_t CDPChangeSet::count() const {
  std::lock_guard guard(mutex_);
  return paths_.size();
}

void CDPChangeSet::setSpillPath(std::string spillPath) {
  std::lock_guard guard(mutex_);
  spillPath_ = std::move(spillPath);
}

std::string CDPChangeSet::spillPath() const {
  std::lock_guard guard(mutex_);
  return spillPath_;
}

bool CDPChangeSet::spillFileExists() const {
  const std::string path = spillPath();
  struct stat st{};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool CDPChangeSet::spillIfFull() {
  if (count() < kSpillAt) return false;
  return writeCDPFilesToTempFileList();
}

bool CDPChangeSet::writeCDPFilesToTempFileList() {
  std::lock_guard guard(mutex_);
  if (paths_.empty()) return true;
  if (spillPath_.empty()) return false;
  std::string text = cdpSetReadAll(spillPath_);
  for (const auto& p : paths_) {
    if (!text.empty()) text += "\n";
    text += p;
  }
  if (!cdpSetWriteAtomically(spillPath_, text)) return false;
  spilledPaths_ += paths_.size();
  paths_.clear();
  return true;
}

bool CDPChangeSet::cdpFilesFromTempFileList() {
  if (!spillFileExists()) return true;
  const std::string path = spillPath();
  // A file no longer than the bound allows (a path is at most PATH_MAX bytes and its line break).
  struct stat st{};
  const bool fits = ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= maxPaths_ * 4097ull;
  const std::string text = fits ? cdpSetReadAll(path) : std::string();
  std::lock_guard guard(mutex_);
  ::unlink(path.c_str());
  spilledPaths_ = 0;
  if (!fits) return false;
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    lines.insert(line);
    if (lines.size() + paths_.size() > maxPaths_) return false;
  }
  paths_.merge(lines);
  return true;
}

std::vector<std::string> CDPChangeSet::takeForBackup(std::vector<std::string>* before) {
  std::set<std::string> taken;
  {
    std::lock_guard guard(mutex_);
    taken.swap(paths_);
  }
  if (before) before->assign(taken.begin(), taken.end());
  std::vector<std::string> out;
  for (const auto& path : taken) {
    const std::string parent = cdpSetParent(path);
    if (!parent.empty() && taken.count(parent) != 0) continue;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && st.st_size > kLargestItem) continue;
    out.push_back(path);
  }
  return out;
}

}  // namespace velmor::daemon
