#include "app/remote/UserRunFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::app {

namespace {

// Makes the folder 0700 when missing and checks that it is a real folder of this user that no one else
// may enter.
bool ensurePrivateFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(platform::Paths::parent(folder), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the run folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    error = "the run folder " + folder + " is not this user's own folder";
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    error = "cannot make the run folder " + folder + " private";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> UserRunFolder::path(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr && *runtime == '/'
                                 ? platform::Paths::join(runtime, "velmor")
                                 : platform::Paths::join(platform::Paths::homeDirectory(), ".cache/velmor/tmp");
  if (!ensurePrivateFolder(folder, error)) return std::nullopt;
  return folder;
}

std::optional<UserRunFolder::WorkFolder> UserRunFolder::WorkFolder::make(std::string_view prefix,
                                                                        std::string& error) {
  const auto root = UserRunFolder::path(error);
  if (!root) return std::nullopt;
  std::string pattern = platform::Paths::join(*root, std::string(prefix) + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a work folder in " + *root + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return WorkFolder(std::move(pattern));
}

UserRunFolder::WorkFolder& UserRunFolder::WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) platform::SecureFile::remove(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

UserRunFolder::WorkFolder::~WorkFolder() {
  if (!path_.empty()) platform::SecureFile::remove(path_);
}

std::optional<std::string> UserRunFolder::WorkFolder::writeFile(std::string_view name, std::string_view bytes,
                                                               std::string& error) const {
  const std::string path = platform::Paths::join(path_, name);
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  return path;
}

}  // namespace velmor::app
