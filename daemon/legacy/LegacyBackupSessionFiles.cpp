#include "daemon/legacy/LegacyBackupSessionFiles.h"

#include <cerrno>
#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {

bool LegacyBackupSessionFiles::create(const OperationProfile& profile, const std::string& sessionLogsFolder,
                                      platform::Clock& clock, const std::string& kind) {
  // The lines of an earlier run go to that run's files.
  flush();
  if (sessionLogsFolder.empty() || sessionLogsFolder.front() != '/') return false;
  // The session-log folder itself is made in its parent when missing, as the profile's user would have it.
  const std::filesystem::path logs(sessionLogsFolder);
  const ProfileLogFolder::Owner owner{profile.uid, profile.gid};
  if (!ProfileLogFolder::open(logs.parent_path().string(), logs.filename().string(), owner)) return false;
  folder_ = ProfileLogFolder::open(sessionLogsFolder, kind, owner);
  if (!folder_) return false;
  auto when = clock.systemNow();
  // A name taken by an earlier run of the same second moves on to the next second's name.
  for (int attempt = 0; attempt < 60; ++attempt, when += std::chrono::seconds(1)) {
    const std::string name = DKUtility::formatDate(when, "MM-dd-yyyy-HH-mm-ss");
    const auto status = folder_->create(name, "");
    if (status.ok()) {
      name_ = name;
      path_ = folder_->path() + "/" + name;
      return true;
    }
    if (status.error != EEXIST) break;
  }
  folder_.reset();
  return false;
}

bool LegacyBackupSessionFiles::attach(const OperationProfile& profile, const std::string& sessionLogsFolder,
                                      const std::string& path) {
  flush();
  folder_.reset();
  name_.clear();
  path_.clear();
  const std::filesystem::path file(path);
  const std::filesystem::path kindFolder = file.parent_path();
  // Only a log of this profile's own session-log folder, named as it names them.
  if (sessionLogsFolder.empty() || kindFolder.parent_path() != std::filesystem::path(sessionLogsFolder) ||
      file.filename().empty() || file.filename() == "." || file.filename() == "..")
    return false;
  const ProfileLogFolder::Owner owner{profile.uid, profile.gid};
  auto folder = ProfileLogFolder::open(sessionLogsFolder, kindFolder.filename().string(), owner);
  if (!folder) return false;
  // The profile's own regular file, empty or not.
  ProfileLogFolder::Status status;
  if (!folder->read(file.filename().string(), 0, &status) && status.error != EFBIG) return false;
  folder_ = std::move(folder);
  name_ = file.filename().string();
  path_ = folder_->path() + "/" + name_;
  return true;
}

void LegacyBackupSessionFiles::line(const std::string& file, std::string_view text) {
  if (!folder_ || name_.empty()) return;
  std::string& bytes = pending_[file];
  bytes.append(text);
  bytes += '\n';
  pendingBytes_ += text.size() + 1;
  if (pendingBytes_ >= kBlock) flush();
}

void LegacyBackupSessionFiles::flush() {
  for (auto& [file, bytes] : pending_)
    if (!bytes.empty()) write(file, bytes);
  pending_.clear();
  pendingBytes_ = 0;
}

std::optional<std::string> LegacyBackupSessionFiles::sessionText(std::size_t maxBytes) const {
  if (!folder_ || name_.empty()) return std::nullopt;
  return folder_->read(name_, maxBytes);
}

void LegacyBackupSessionFiles::write(const std::string& file, const std::string& bytes) {
  if (!folder_) return;
  if (folder_->append(file, bytes).error == ENOENT) folder_->create(file, bytes);
}

}  // namespace velmor::daemon
