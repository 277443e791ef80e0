// Searches and the database probe. A search (--search, or --snap-shot2 alone) lists what is stored below
// the remote's path (the searched root and key joined), in name order: files, and with --file only files;
// with --trash the trash; with --snap-shot2 each file at its newest version stored by --snapshot-edate
// (seconds since 1970). Each hit is one line of fname (the account's full path; folders end in "/"), size,
// file_ver, mod_time, in_trash, ref_id and restype (and thumb), as XML attributes under --xml-output, else as
// bracketed columns. The application names its key as the remote path's last component: when the remote path
// names nothing stored, its parent is searched for names holding that component ("*" matches anything).
// Hits are numbered in name order from 1 (their ref_id); "--rowid=R" gives the hits after R, "--limit=N" at
// most N of them.
// --db-type2 answers the account's database size on standard output.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string_view>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

struct Hit {
  std::string name;  // the account's path, "/" first
  std::uint64_t size = 0;
  int version = 1;
  std::int64_t modified = 0;
  bool folder = false;
  long long row = 0;  // its place among the hits, from 1: the ref id
};

std::string hitLine(const Hit& hit, bool trash, bool xml) {
  const std::string inTrash = trash ? "1" : "0";
  const std::string name = hit.folder ? hit.name + "/" : hit.name;
  // A reference id that stays the same for one stored path.
  const std::string refId = std::to_string(hit.row);
  if (!xml)
    return "[" + std::to_string(hit.modified) + "] [" + std::to_string(hit.size) + "] [" +
           std::to_string(hit.version) + "] [" + inTrash + "] [" + name + "]";
  return "<item fname=\"" + xmlEscaped(name) + "\" size=\"" + std::to_string(hit.size) + "\" file_ver=\"" +
         std::to_string(hit.version) + "\" mod_time=\"" + std::to_string(hit.modified) + "\" in_trash=\"" +
         inTrash + "\" ref_id=\"" + refId + "\" restype=\"" + (hit.folder ? "D" : "F") + "\" thumb=\"0\" />";
}

std::optional<std::int64_t> secondsOf(const std::string& text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::int64_t modificationTimeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
}

}  // namespace

int search(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const bool trash = run.args().has("--trash");
  if (!remote) {
    run.ioError(run.args().positional().back(), EINVAL);
    return 1;
  }
  // A dedup device's own folder when the account holds one; the daemon's dedup runs keep the account's files
  // without it, and search them plainly.
  const Remote top{remote->user, "", remote->module, ""};
  const std::string device = run.args().value("--device-id");
  const auto plainTop = run.store().folder(top);
  const bool deviceFolder = !device.empty() && plainTop && fs::is_directory(*plainTop / device);
  auto root = deviceFolder ? remoteFolder(run, *remote, trash) : trash ? run.store().trashFolder(*remote) : run.store().folder(*remote);
  const auto moduleRoot = deviceFolder ? remoteFolder(run, top, trash) : trash ? run.store().trashFolder(top) : plainTop;
  if (!root || !moduleRoot) {
    run.ioError(run.args().positional().back(), EINVAL);
    return 1;
  }
  std::string nameFilter = run.args().value("--search");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*root, ec)) && *root != *moduleRoot) {
    // The application's key: the last component of a path that names nothing stored.
    for (const char c : root->filename().string())
      if (c != '*') nameFilter += c;
    root = root->parent_path();
  }
  const bool filesOnly = run.args().has("--file");
  const bool snapshot = run.args().has("--snap-shot2");
  const auto snapshotEnd = secondsOf(run.args().value("--snapshot-edate"));
  const long long afterRow = secondsOf(run.args().value("--rowid")).value_or(0);
  const auto limit = secondsOf(run.args().value("--limit"));

  std::vector<fs::path> found;
  int error = 0;
  if (files::kindOf(*root, &error) == files::Kind::regular) found.push_back(*root);
  for (fs::recursive_directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(it->path());
  std::sort(found.begin(), found.end());

  long long row = 0;
  long long written = 0;
  for (const auto& path : found) {
    const auto kind = files::kindOf(path, &error);
    struct stat info {};
    const bool folder = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (kind != files::Kind::regular && !folder) continue;
    if (folder && filesOnly) continue;
    if (!nameFilter.empty() && path.filename().string().find(nameFilter) == std::string::npos) continue;
    if (++row <= afterRow) continue;
    if (limit && written >= *limit) break;
    if (run.scriptedStopDue() || !run.mayStartNextFile()) break;

    Hit hit;
    hit.name = "/" + path.lexically_relative(*moduleRoot).string();
    hit.folder = folder;
    hit.row = row;
    if (!folder) {
      files::kindOf(path, &error, &hit.size, &hit.modified);
      const fs::path versions = trash ? run.store().versionsOfTrashed(path) : run.store().versionsOf(path);
      hit.version = std::max(ServerStore::latestVersion(versions), 1);
      if (snapshot && snapshotEnd) {
        // The newest version stored by the snapshot's end; a file stored only later is not in it.
        while (hit.version > 0 && modificationTimeOf(versions / std::to_string(hit.version)) > *snapshotEnd)
          --hit.version;
        if (hit.version == 0) continue;
        files::kindOf(versions / std::to_string(hit.version), &error, &hit.size);
      }
    }
    run.output().line(hitLine(hit, trash, run.xml()));
    ++written;
    ++run.filesDone;
  }
  run.scriptedStopDue();
  return 0;
}

int databaseSize(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const auto account = run.store().folder(Remote{remote->user, "", remote->module, ""});
  const unsigned long long size = run.script().databaseSize.value_or(
      account ? ServerStore::storedBytes(run.store().server() / remote->user) : 0);
  char line[96];
  std::snprintf(line, sizeof line, "<item message=\"SUCCESS\" size=\"%llu\" />", size);
  run.output().line(line);
  return 0;
}

}  // namespace standin
