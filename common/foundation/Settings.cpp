#include "common/foundation/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace velmor {
namespace {

constexpr const char* kSettingsFileKey = "VelmorSettingsFile";
constexpr const char* kShippedFileVariable = "VELMOR_SETTINGS_FILE";
// The secrets only the root daemon needs, beside the shipped settings in the bundle.
constexpr const char* kDaemonOnlyFileName = "DaemonSettings";

void logProblem(const std::string& path, const char* why) {
  std::fprintf(stderr, "Velmor: settings file %s ignored (%s)\n", path.c_str(), why);
}

// Reads the whole file; nullopt when it cannot be read or, for a root process, cannot be trusted. A file
// that holds secrets must be root's own and closed to everyone else (mode 0600 or tighter).
std::optional<std::string> readTrusted(const std::string& path, bool secret) {
  const bool asRoot = geteuid() == 0;
  int flags = O_RDONLY | O_CLOEXEC;
  if (asRoot) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP) logProblem(path, "a symbolic link");
    else if (errno != ENOENT && errno != ENOTDIR) logProblem(path, std::strerror(errno));
    return std::nullopt;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    logProblem(path, "not a regular file");
    return std::nullopt;
  }
  if (asRoot && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    logProblem(path, "not owned by root or writable by group or others");
    return std::nullopt;
  }
  if (secret && (st.st_uid != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)) {
    logProblem(path, "it holds secrets and is not root's own with mode 0600");
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      logProblem(path, std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

Settings& Settings::shared() {
  static Settings settings;
  return settings;
}

std::optional<std::string> Settings::text(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!loaded_) loadLocked();
  const auto found = values_.find(std::string(key));
  if (found == values_.end()) return std::nullopt;
  const platform::PlistValue& value = found->second;
  if (!value.isString() && !value.isInteger() && !value.isReal() && !value.isBool()) return std::nullopt;
  return value.stringValue();
}

std::string Settings::text(std::string_view key, std::string_view defaultValue) {
  return text(key).value_or(std::string(defaultValue));
}

long Settings::wholeNumber(std::string_view key, long defaultValue, long low, long high) {
  const std::optional<std::string> value = text(key);
  if (!value || value->empty()) return defaultValue;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value->c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || number < low || number > high) return defaultValue;
  return number;
}

void Settings::reloadForTesting() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  values_.clear();
}

namespace {

// The root dictionary of a settings file; empty when it is missing, untrusted or damaged.
platform::PlistDict readSettingsFile(const std::string& path, bool secret = false) {
  if (path.empty() || path[0] != '/') {
    logProblem(path, "not an absolute path");
    return {};
  }
  const auto bytes = readTrusted(path, secret);
  if (!bytes) return {};
  platform::PlistParseResult root = platform::parsePropertyList(*bytes);
  if (!root.value || !root.value->isDict()) {
    logProblem(path, root.value ? "no dictionary at its root" : root.damage.c_str());
    return {};
  }
  return std::move(*root.value->asDict());
}

}  // namespace

void Settings::loadLocked() {
  loaded_ = true;
  values_.clear();
  std::string shipped;
  if (const char* variable = std::getenv(kShippedFileVariable); variable && *variable)
    shipped = variable;
  else
    shipped = platform::Bundle::main().pathForResource("Settings", "plist");
  if (!shipped.empty()) values_ = readSettingsFile(shipped);
  // The daemon's own secrets: only root reads them, and only from a file no one else can read.
  if (geteuid() == 0) {
    const std::string secrets = platform::Bundle::main().pathForResource(kDaemonOnlyFileName, "plist");
    if (!secrets.empty())
      for (auto& [key, value] : readSettingsFile(secrets, true))
        values_.insert_or_assign(key, std::move(value));
  }
  // The machine's own settings file, when the resource names one, overrides the shipped values.
  const auto path = platform::Bundle::main().localizedValue(kSettingsFileKey);
  if (!path || path->empty()) return;
  for (auto& [key, value] : readSettingsFile(*path)) values_.insert_or_assign(key, std::move(value));
}

}  // namespace velmor
