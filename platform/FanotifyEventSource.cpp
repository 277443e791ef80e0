#include "platform/FanotifyEventSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {
constexpr uint64_t kFanotifyMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;
constexpr size_t kFanotifyReadBlock = 128 * 1024;
constexpr size_t kCacheLimit = 8192;

std::string fsidKey(const void* fsid) { return std::string(static_cast<const char*>(fsid), sizeof(__kernel_fsid_t)); }

std::string fanotifyJoined(const std::string& folder, const char* name) {
  if (folder == "/") return "/" + std::string(name);
  return folder + "/" + name;
}
}  // namespace

std::unique_ptr<FanotifyEventSource> FanotifyEventSource::open() {
  const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
                                 O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FanotifyEventSource>(new FanotifyEventSource(fd, wakeFd));
}

FanotifyEventSource::~FanotifyEventSource() {
  for (const auto& [key, fd] : mountFds_) ::close(fd);
  ::close(fd_);
  ::close(wakeFd_);
}

bool FanotifyEventSource::markFolder(const std::string& folder) {
  std::lock_guard guard(mutex_);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  struct stat st{};
  struct statfs sfs{};
  if (::fstat(dirFd, &st) != 0 || ::fstatfs(dirFd, &sfs) != 0) {
    ::close(dirFd);
    return false;
  }
  if (std::find(marked_.begin(), marked_.end(), st.st_dev) != marked_.end()) {
    ::close(dirFd);
    return true;
  }
  if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanotifyMask, dirFd, nullptr) != 0) {
    ::close(dirFd);
    return false;
  }
  marked_.push_back(st.st_dev);
  const std::string key = fsidKey(&sfs.f_fsid);
  if (mountFds_.count(key) == 0) {
    mountFds_[key] = dirFd;
  } else {
    ::close(dirFd);
  }
  return true;
}

bool FanotifyEventSource::watch(const std::vector<std::string>& folders) {
  bool any = false;
  for (const auto& folder : folders) any = markFolder(folder) || any;
  return any;
}

void FanotifyEventSource::stop() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool FanotifyEventSource::read(std::vector<FileEvent>& out) {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    const size_t before = out.size();
    drain(out);
    if (out.size() > before) return true;
  }
}

// Under mutex_.
std::optional<std::string> FanotifyEventSource::folderOf(const void* fsid, const void* handle) {
  const auto* fh = static_cast<const file_handle*>(handle);
  const std::string key = fsidKey(fsid) + std::string(static_cast<const char*>(handle),
                                                      sizeof(file_handle) + fh->handle_bytes);
  if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  const auto mount = mountFds_.find(fsidKey(fsid));
  if (mount == mountFds_.end()) return std::nullopt;
  const int fd = ::open_by_handle_at(mount->second, const_cast<file_handle*>(fh), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  std::string path(target, static_cast<size_t>(n));
  static const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    return std::nullopt;
  }
  if (cache_.size() >= kCacheLimit) cache_.clear();
  cache_.emplace(key, path);
  return path;
}

void FanotifyEventSource::drain(std::vector<FileEvent>& out) {
  alignas(fanotify_event_metadata) static thread_local char buffer[kFanotifyReadBlock];
  std::lock_guard guard(mutex_);
  while (true) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    ssize_t left = n;
    for (auto* meta = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(meta, left);
         meta = FAN_EVENT_NEXT(meta, left)) {
      if (meta->vers != FANOTIFY_METADATA_VERSION) return;
      if (meta->mask & FAN_Q_OVERFLOW) {
        out.push_back(FileEvent{0, 0, {}, {}, true});
        continue;
      }
      std::string path;
      std::string oldPath;
      std::string newPath;
      const char* end = reinterpret_cast<const char*>(meta) + meta->event_len;
      for (const char* p = reinterpret_cast<const char*>(meta) + meta->metadata_len;
           p + sizeof(fanotify_event_info_header) <= end;) {
        const auto* header = reinterpret_cast<const fanotify_event_info_header*>(p);
        if (header->len == 0 || p + header->len > end) break;
        const uint8_t kind = header->info_type;
        if (kind == FAN_EVENT_INFO_TYPE_DFID_NAME || kind == FAN_EVENT_INFO_TYPE_DFID ||
            kind == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME || kind == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
          const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(p);
          const auto* fh = reinterpret_cast<const file_handle*>(info->handle);
          const char* name = reinterpret_cast<const char*>(fh->f_handle) + fh->handle_bytes;
          if (auto folder = folderOf(&info->fsid, info->handle)) {
            std::string full = (kind == FAN_EVENT_INFO_TYPE_DFID || name >= p + header->len || *name == '\0' ||
                                std::strcmp(name, ".") == 0)
                                   ? *folder
                                   : fanotifyJoined(*folder, name);
            if (kind == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) {
              oldPath = std::move(full);
            } else if (kind == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
              newPath = std::move(full);
            } else {
              path = std::move(full);
            }
          }
        }
        p += header->len;
      }
      const bool folder = (meta->mask & FAN_ONDIR) != 0;
      const pid_t pid = meta->pid;
      // One record may merge several changes to one entry; they come out in the order they can happen.
      if ((meta->mask & FAN_CREATE) && !path.empty()) out.push_back(FileEvent{folder ? 7u : 0u, pid, path, {}, false});
      if ((meta->mask & FAN_CLOSE_WRITE) && !path.empty()) out.push_back(FileEvent{4, pid, path, {}, false});
      if ((meta->mask & FAN_ATTRIB) && !path.empty()) out.push_back(FileEvent{2, pid, path, {}, false});
      if (meta->mask & FAN_RENAME) {
        if (!oldPath.empty() || !newPath.empty()) out.push_back(FileEvent{3, pid, oldPath, newPath, false});
        if (folder) cache_.clear();
      }
      if (meta->mask & FAN_DELETE) {
        if (!path.empty()) out.push_back(FileEvent{1, pid, path, {}, false});
        if (folder) cache_.clear();
      }
    }
  }
}

}  // namespace platform
