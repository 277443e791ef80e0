// The application's listings ("--auth-list2", "--auth-list", the snapshot listing "--snap-shot2" without
// "--all"): one element line per child of the remote's folder, in name order, with restype ("D" or "F"),
// size, file_ver, thumb, fname (the child's name) and mod_time. "--trash" lists the trash; "--device-id="
// lists a dedup device's tree, kept below a folder of that id in the account's module. A snapshot lists
// each file at its newest version stored by "--snapshot-edate=" (microseconds since 1970).

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

std::optional<fs::path> remoteFolder(Run& run, const Remote& remote, bool trash) {
  const std::string device = run.args().value("--device-id");
  std::optional<fs::path> folder;
  if (device.empty()) {
    folder = trash ? run.store().trashFolder(remote) : run.store().folder(remote);
  } else {
    const auto id = cleanComponents(device);
    const Remote top{remote.user, "", remote.module, ""};
    const auto module = trash ? run.store().trashFolder(top) : run.store().folder(top);
    const auto plain = run.store().folder(top);
    const auto path = cleanComponents(remote.path);
    // The id's folder of the current files says which devices the account holds.
    if (!id || id->size() != 1 || !module || !plain || !path || !fs::is_directory(*plain / id->front())) {
      std::cerr << "Invalid device id\n";
      return std::nullopt;
    }
    folder = *module / id->front() / joinComponents(*path);
  }
  if (!folder) run.ioError(run.args().positional().back(), EINVAL);
  return folder;
}

namespace {

std::int64_t modifiedAt(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
}

}  // namespace

int authList(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const bool trash = run.args().has("--trash");
  const auto folder = remote ? remoteFolder(run, *remote, trash) : std::nullopt;
  if (!folder) return 1;
  std::optional<std::int64_t> snapshotEnd;
  if (run.args().has("--snap-shot2")) {
    const std::string text = run.args().value("--snapshot-edate");
    std::int64_t micro = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), micro).ec == std::errc()) snapshotEnd = micro / 1000000;
  }
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    struct stat info {};
    if (::lstat(child.c_str(), &info) != 0) continue;
    const bool isFolder = S_ISDIR(info.st_mode);
    if (!isFolder && !S_ISREG(info.st_mode)) continue;
    std::uint64_t size = isFolder ? 0 : static_cast<std::uint64_t>(info.st_size);
    int version = 1;
    if (!isFolder) {
      const fs::path versions = trash ? run.store().versionsOfTrashed(child) : run.store().versionsOf(child);
      version = std::max(ServerStore::latestVersion(versions), 1);
      if (snapshotEnd) {
        while (version > 0 && modifiedAt(versions / std::to_string(version)) > *snapshotEnd) --version;
        if (version == 0) continue;
        size = static_cast<std::uint64_t>(fs::file_size(versions / std::to_string(version), ec));
      }
    }
    run.output().line("<item restype=\"" + std::string(isFolder ? "D" : "F") + "\" size=\"" + std::to_string(size) +
                      "\" file_ver=\"" + std::to_string(version) + "\" thumb=\"0\" fname=\"" +
                      xmlEscaped(child.filename().string()) + "\" mod_time=\"" +
                      std::to_string(info.st_mtim.tv_sec) + "\" />");
    ++run.filesDone;
  }
  return 0;
}

}  // namespace standin
