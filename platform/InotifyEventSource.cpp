#include "platform/InotifyEventSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {
constexpr uint32_t kInotifyMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR;
constexpr size_t kInotifyReadBlock = 128 * 1024;

std::string inotifyJoined(const std::string& folder, const char* name) {
  if (folder == "/") return "/" + std::string(name);
  return folder + "/" + name;
}
}  // namespace

InotifyEventSource::InotifyEventSource() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

InotifyEventSource::~InotifyEventSource() {
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void InotifyEventSource::addTree(const std::string& folder, bool report, std::vector<FileEvent>& out) {
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kInotifyMask);
  if (wd < 0) {
    // Gone already is no loss; anything else (the watch limit, no rights) leaves changes unseen.
    if (errno != ENOENT && errno != ENOTDIR) lostPending_ = true;
    return;
  }
  folders_[wd] = folder;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code typeError;
    const bool isFolder = entry.is_directory(typeError) && !entry.is_symlink(typeError);
    const std::string path = entry.path().string();
    if (report) out.push_back(FileEvent{isFolder ? 7u : 0u, 0, path, {}, false});
    if (isFolder) addTree(path, report, out);
  }
}

void InotifyEventSource::renameFolder(const std::string& from, const std::string& to) {
  for (auto& [wd, path] : folders_) {
    if (path == from) {
      path = to;
    } else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/') {
      path = to + path.substr(from.size());
    }
  }
}

void InotifyEventSource::forgetFolder(const std::string& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    const std::string& path = it->second;
    const bool below = path == folder ||
                       (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                        path[folder.size()] == '/');
    if (below) {
      ::inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

bool InotifyEventSource::watch(const std::vector<std::string>& folders) {
  if (!valid()) return false;
  std::lock_guard guard(mutex_);
  std::vector<FileEvent> unused;
  const size_t before = folders_.size();
  for (const auto& folder : folders) {
    bool known = false;
    for (const auto& [wd, path] : folders_) known = known || path == folder;
    if (!known) addTree(folder, false, unused);
  }
  return folders_.size() > before || !folders_.empty();
}

void InotifyEventSource::stop() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool InotifyEventSource::read(std::vector<FileEvent>& out) {
  if (!valid()) return false;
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

void InotifyEventSource::drain(std::vector<FileEvent>& out) {
  alignas(inotify_event) static thread_local char buffer[kInotifyReadBlock];
  std::lock_guard guard(mutex_);
  if (lostPending_) {
    lostPending_ = false;
    out.push_back(FileEvent{0, 0, {}, {}, true});
  }
  // The latest rename half still waiting for its other half.
  struct PendingMove {
    bool active = false;
    uint32_t cookie = 0;
    size_t index = 0;  // of its event in out
    bool folder = false;
  } pending;
  while (true) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        out.push_back(FileEvent{0, 0, {}, {}, true});
        continue;
      }
      if (event->mask & IN_IGNORED) {
        folders_.erase(event->wd);
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0) continue;
      const std::string path = inotifyJoined(folder->second, event->name);
      const bool isFolder = (event->mask & IN_ISDIR) != 0;
      if (event->mask & IN_MOVED_FROM) {
        if (pending.active && pending.folder) forgetFolder(out[pending.index].path1);
        pending = PendingMove{true, event->cookie, out.size(), isFolder};
        out.push_back(FileEvent{3, 0, path, {}, false});
        continue;
      }
      if (event->mask & IN_MOVED_TO) {
        if (pending.active && pending.cookie == event->cookie) {
          FileEvent& from = out[pending.index];
          from.path2 = path;
          if (isFolder) renameFolder(from.path1, path);
          pending.active = false;
        } else {
          out.push_back(FileEvent{3, 0, {}, path, false});
          if (isFolder) addTree(path, true, out);
        }
        continue;
      }
      if (event->mask & IN_CREATE) {
        out.push_back(FileEvent{isFolder ? 7u : 0u, 0, path, {}, false});
        if (isFolder) addTree(path, true, out);
      } else if (event->mask & IN_DELETE) {
        out.push_back(FileEvent{1, 0, path, {}, false});
      } else if (event->mask & IN_ATTRIB) {
        out.push_back(FileEvent{2, 0, path, {}, false});
      } else if (event->mask & IN_CLOSE_WRITE) {
        out.push_back(FileEvent{4, 0, path, {}, false});
      }
    }
  }
  // A folder moved out of the watched area takes its watches with it.
  if (pending.active && pending.folder) forgetFolder(out[pending.index].path1);
}

}  // namespace platform
