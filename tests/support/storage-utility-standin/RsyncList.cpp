// The rsync server's side of a dry-run recursive listing ("-n -r" with "--xml-output") of an older account's
// "dunmeer" module, as the application's search asks it through the tunnel: the password must come as RSYNC_PASSWORD in the
// environment. The remote is the folder listed; a last component holding a wildcard is a pattern its
// caller filters by, and the folder above it is listed whole (where an rsync server would list only the
// folder's own entries that match it). A name that is no folder fails as rsync's does. The stand-in lists
// every entry below the folder, one element a line: perm, size (padded like rsync's column),
// mod_time, fname (relative to that folder) and restype ("D" or "F"); folders end with "/" as rsync writes
// them, the folder itself is ".". The script's "synthetic <n>" adds n made-up file lines.

#include <sys/stat.h>

#include <cstdio>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

std::string rsyncLine(const std::string& perm, std::uint64_t size, std::int64_t modified, const std::string& name,
                      const std::string& restype) {
  char padded[32];
  std::snprintf(padded, sizeof padded, "%14llu", static_cast<unsigned long long>(size));
  return "<file perm=\"" + perm + "\" size=\"" + padded + "\" mod_time=\"" + listingTime(modified) +
         "\" fname=\"" + xmlEscaped(name) + "\" restype=\"" + restype + "\" />";
}

}  // namespace

int rsyncList(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  if (const int status = checkRsyncRun(run, *remote)) return status;
  auto parts = cleanComponents(remote->path);
  if (!parts) {
    run.error("rsync error: some files/attrs were not transferred (code 23)");
    return 23;
  }
  if (!parts->empty() && parts->back().find_first_of("*?[") != std::string::npos) parts->pop_back();
  const auto module = run.store().folder(Remote{remote->user, "", remote->module, ""});
  if (!module) return 1;
  const fs::path root = *module / joinComponents(*parts);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    run.error("rsync: change_dir \"/" + joinComponents(*parts) + "\" (in dunmeer) failed: No such file or directory (2)");
    run.error("rsync error: some files/attrs were not transferred (see previous errors) (code 23)");
    return 23;
  }
  run.output().line("receiving incremental file list");
  run.output().line(rsyncLine("drwxr-xr-x", 4096, 0, ".", "D"));
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    const std::string name = it->path().lexically_relative(root).string();
    if (S_ISDIR(info.st_mode))
      run.output().line(rsyncLine("drwxr-xr-x", 4096, info.st_mtim.tv_sec, name + "/", "D"));
    else
      run.output().line(rsyncLine("-rw-r--r--", static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, name, "F"));
  }
  for (std::size_t i = 0; i < run.script().syntheticEntries; ++i)
    run.output().line(rsyncLine("-rw-r--r--", i, 1700000000, "synthetic/f" + std::to_string(i) + ".txt", "F"));
  return 0;
}

}  // namespace standin
