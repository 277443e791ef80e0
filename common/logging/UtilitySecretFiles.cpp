#include "common/logging/UtilitySecretFiles.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {
std::atomic<unsigned> folderCounter{0};
}

UtilitySecretFiles::UtilitySecretFiles(std::string workFolder,
                                       std::optional<platform::SecureFile::Owner> owner)
    : workFolder_(std::move(workFolder)), owner_(owner) {}

UtilitySecretFiles::~UtilitySecretFiles() {
  if (!folder_.empty()) platform::SecureFile::remove(folder_);
}

std::optional<std::string> UtilitySecretFiles::write(std::string_view name, std::string_view secret,
                                                     std::string& error) {
  using platform::SecureFile;
  if (folder_.empty()) {
    const std::string folderName = std::string(kFolderPrefix) + std::to_string(::getpid()) + "-" +
                                   std::to_string(folderCounter.fetch_add(1));
    if (const auto status = SecureFile::createFolderInFolder(workFolder_, folderName, 0700, owner_);
        !status) {
      error = "cannot make the secret folder in " + workFolder_ + ": " + status.message();
      return std::nullopt;
    }
    folder_ = platform::Paths::join(workFolder_, folderName);
  }
  SecureFile::Status status;
  SecureFile::Fd fd = SecureFile::createInFolder(folder_, name, 0600, owner_, &status);
  if (!fd) {
    error = "cannot write a secret file: " + status.message();
    return std::nullopt;
  }
  std::size_t written = 0;
  while (written < secret.size()) {
    const ssize_t n = ::write(fd.get(), secret.data() + written, secret.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot write a secret file: ") + std::strerror(errno);
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  return platform::Paths::join(folder_, name);
}

void UtilitySecretFiles::sweep(const std::string& workFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(workFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    const std::string rest = name.substr(kFolderPrefix.size());
    const pid_t owner = static_cast<pid_t>(std::atol(rest.c_str()));
    // A folder of a process still running belongs to a run under way.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM)) continue;
    platform::SecureFile::remove(it->path().string());
  }
}

}  // namespace velmor
