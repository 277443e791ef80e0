// Uploads: each listed path, read below the source folder, is stored below the remote's folder (or the
// local destination of a --portable run). A new path is a "FULL" transfer and version 1, a changed one
// "INCREMENTAL" and the next version, an unchanged one "FILE IN SYNC" and no new version.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

// FNV-1a over the content: a checksum the destination's index can compare.
std::string contentChecksum(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

std::uint64_t listedBytes(const fs::path& source, const std::vector<std::string>& listed) {
  std::uint64_t total = 0;
  for (const auto& path : listed) {
    const auto parts = cleanComponents(path);
    if (!parts) continue;
    int error = 0;
    std::uint64_t size = 0;
    if (files::kindOf(source / joinComponents(*parts), &error, &size) == files::Kind::regular) total += size;
  }
  return total;
}

}  // namespace

int checkRsyncRun(Run& run, const Remote& remote) {
  if (run.args().has("--bwlimit")) {
    const std::string limit = run.args().value("--bwlimit");
    if (limit.empty() || limit.find_first_not_of("0123456789") != std::string::npos) {
      run.error("rsync: --bwlimit=" + limit + ": invalid bandwidth limit");
      return 1;
    }
  }
  // The older driver's utility runs reach the same module with the password as ZTS_PASSWORD.
  if (std::getenv("RSYNC_PASSWORD") == nullptr && std::getenv("ZTS_PASSWORD") == nullptr) {
    run.error("@ERROR: auth failed on module " + remote.module);
    return 5;
  }
  return 0;
}

// A Wi-Fi disk's small files (a "Wifi_File_" list, "::home" followed by the --portable-dest folder): each
// file is prepared in that folder as <folder id>/<encoded name>, both plain names, for the daemon's uploader
// to send on. The folder id stands for the file's folder (FNV-1a of its path), the encoded name is the file
// name.
std::string folderIdOf(const std::string& folder) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : folder) hash = (hash ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "F%016llx", static_cast<unsigned long long>(hash));
  return text;
}

int upload(Run& run) {
  const auto& positional = run.args().positional();
  const auto remote = Remote::parse(positional.back());
  if (remote->isRsyncModule())
    if (const int status = checkRsyncRun(run, *remote)) return status;

  const fs::path source = positional.size() >= 2 ? positional[positional.size() - 2] : "/";
  const bool portable = run.args().has("--portable");
  const std::string mpc = run.args().value("--nick-name");
  std::optional<fs::path> destination;
  // The daemon's small-file lists of a Wi-Fi disk are named "Wifi_File_<n>"; their target is the
  // temporary folder, as a local disk's is its destination.
  const bool wifiDisk =
      portable && run.args().has("--portable-dest") && remote->module == "home" && !remote->path.empty() &&
      fs::path(run.args().value("--files-from")).filename().string().rfind("Wifi_File_", 0) == 0;
  if (wifiDisk) {
    destination = fs::path(remote->path);
  } else if (portable && run.args().has("--portable-dest")) {
    destination = fs::path(run.args().value("--portable-dest"));
    if (!mpc.empty()) *destination /= mpc;
  } else {
    destination = run.store().folder(*remote);
  }
  if (!destination) {
    run.ioError(positional.back(), EINVAL);
    return 1;
  }
  // Runs to a local destination keep no versions; the others unless told not to.
  const bool keepVersions = !portable && !run.args().has("--no-versions");
  const bool relative = run.args().has("--relative") && !run.args().has("--no-relative");

  auto listed = run.inputList();
  // A dedup account's lists ("--seekid") hold record lines: the file is the line's path.
  if (run.args().has("--seekid"))
    for (auto& line : listed)
      if (const auto path = recordLinePath(line)) line = *path;
  run.totalSize = listedBytes(source, listed);

  for (const auto& path : listed) {
    if (run.scriptedStopDue() || !run.mayStartNextFile()) break;
    const auto parts = cleanComponents(path);
    if (!parts || parts->empty()) {
      run.ioError(path, EINVAL);
      continue;
    }
    const fs::path from = source / joinComponents(*parts);
    std::int64_t modified = 0;
    const auto bytes = run.readListedFile(path, from, &modified);
    if (!bytes) continue;
    const std::vector<std::string> folders(parts->begin(), parts->end() - 1);
    const fs::path to = wifiDisk   ? *destination / folderIdOf("/" + joinComponents(folders)) / parts->back()
                        : relative ? *destination / joinComponents(*parts)
                                   : *destination / parts->back();
    int storedError = 0;
    const bool stored = files::kindOf(to, &storedError) == files::Kind::regular;
    const auto previous = stored ? files::read(to, &storedError) : std::nullopt;
    const bool inSync = previous && *previous == *bytes;

    ProgressLine line;
    line.size = bytes->size();
    line.totalSize = run.totalSize;
    line.type = inSync ? "FILE IN SYNC" : stored ? "INCREMENTAL" : "FULL";
    // fname: for the remote store the path without its leading "/"; for a local destination as listed.
    line.name = path;
    if (!portable) line.name.erase(0, line.name.find_first_not_of('/'));
    line.cumulativeSize = run.cumulative + bytes->size();
    // A file cancelled on its way is not stored.
    if (!inSync && !run.transfer(line)) break;

    const fs::path versions = run.store().versionsOf(to);
    int version = keepVersions ? ServerStore::latestVersion(versions) : 1;
    if (!inSync) {
      if (const int failed = files::writeAtomicallyWithTime(to, *bytes, modified)) {
        run.ioError(path, failed);
        continue;
      }
      if (keepVersions) files::writeAtomically(versions / std::to_string(++version), *bytes);
    }
    if (portable) {
      const fs::path inStore = to.lexically_relative(*destination);
      line.portable = ProgressLine::Portable{std::to_string(std::max(version, 1)),
                                             mpc,
                                             to.filename().string(),
                                             inStore.parent_path().string(),
                                             std::to_string(modified),
                                             contentChecksum(*bytes)};
    }
    run.cumulative = line.cumulativeSize;
    run.finishFile(line, !inSync);
  }
  run.scriptedStopDue();
  return 0;
}

}  // namespace standin
