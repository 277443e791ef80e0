// The application's remote edits and questions, over the server folder (ServerStore.h):
// - "--rename2" renames every "--O=<old>"/"--N=<new>" pair of the "--files-from" list, "--rename" the one
//   pair "--old-path="/"--new-path="; the "dunmeer" module of the target names the account's home files.
//   Each pair gives <item op_status="success|failed" oldname newname desc/>; a missing item is "failed".
// - "--get-size" and a snapshot's "--folder-size": <item folder_size files_count/> of the remote's folder,
//   for a snapshot only the files modified up to "--snapshot-edate=".
// - "--version-info": <item mod_time="yyyy/MM/dd HH:mm:ss" size ver/> per stored version, of the trash with
//   "--trash"; a local destination's file (below "--portable-dest=") has the one version it holds.
// - "--get-quota", "--quota-fromfile": <item quota_used totalquota files_count/> of the account's home, the
//   file form's used figure "<n> MB"; the script's "quota" line replaces the figures.
// - "--moveto-original": every listed trash path back in place, <item op="moved" fname/> each, then
//   <item tot_items_moved op_end="1"/>; a path not in the trash is an IOERROR on the error output.
// - "--trf-uprate", "--trf-downrate": <item trf_type trf_rate/>, the script's "rate" or "1 mb/s" (no line
//   for "rate -").
// Every run checks that its secrets came as files the run may read.

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

std::string editAttr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + xmlEscaped(value) + "\"";
}

std::int64_t editModifiedAt(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
}


// The remote of the last argument, its module "home" for the rename's "dunmeer" target.
std::optional<Remote> targetRemote(Run& run) {
  auto remote = Remote::parse(run.args().positional().back());
  if (!remote) {
    run.ioError(run.args().positional().empty() ? "" : run.args().positional().back(), EINVAL);
    return std::nullopt;
  }
  if (remote->module == "dunmeer") remote->module = "home";
  return remote;
}

// The secrets must arrive as readable files, never as text.
bool secretsReadable(Run& run) {
  for (const char* option : {"--password-file", "--pvt-key"}) {
    if (!run.args().has(option)) continue;
    int error = 0;
    if (files::kindOf(run.args().value(option), &error) != files::Kind::regular) {
      run.error(std::string("vdzts error: cannot read ") + option);
      return false;
    }
  }
  return true;
}

// An account path's place below the account's home (or the trash), nullopt when it leaves it.
std::optional<fs::path> editBelow(const fs::path& root, const std::string& path) {
  const auto parts = cleanComponents(path);
  if (!parts) return std::nullopt;
  return root / joinComponents(*parts);
}

void renameOne(Run& run, const fs::path& home, const std::string& oldPath, const std::string& newPath) {
  const auto from = editBelow(home, oldPath);
  const auto to = editBelow(home, newPath);
  std::error_code ec;
  std::string failure;
  if (!from || !to || !fs::exists(fs::symlink_status(*from, ec)))
    failure = "No such file or directory";
  else if (fs::exists(fs::symlink_status(*to, ec)))
    failure = "File exists";
  else {
    fs::rename(*from, *to, ec);
    if (ec) failure = ec.message();
  }
  run.output().line("<item" + editAttr("op_status", failure.empty() ? "success" : "failed") + editAttr("oldname", oldPath) +
                    editAttr("newname", newPath) + editAttr("desc", failure) + " />");
}

std::pair<std::uint64_t, std::uint64_t> sizeAndCount(const fs::path& folder, std::optional<std::int64_t> upTo) {
  std::uint64_t size = 0, count = 0;
  std::error_code ec;
  auto take = [&](const fs::path& file) {
    if (upTo && editModifiedAt(file) > *upTo) return;
    size += fs::file_size(file, ec);
    ++count;
  };
  if (fs::is_regular_file(folder, ec)) take(folder);
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) take(it->path());
  return {size, count};
}

}  // namespace

std::string listingTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
  return text;
}

int rename(Run& run) {
  const auto remote = targetRemote(run);
  if (!remote || !secretsReadable(run)) return 1;
  const auto home = run.store().folder(Remote{remote->user, "", remote->module, ""});
  if (!home) return 1;
  if (run.args().has("--rename")) {
    renameOne(run, *home, run.args().value("--old-path"), run.args().value("--new-path"));
    return 0;
  }
  std::string oldPath;
  for (const auto& line : run.inputList()) {
    if (line.rfind("--O=", 0) == 0) {
      oldPath = line.substr(4);
    } else if (line.rfind("--N=", 0) == 0) {
      renameOne(run, *home, oldPath, line.substr(4));
    } else {
      run.error("vdzts error: unreadable rename list line");
      return 1;
    }
  }
  return 0;
}

int folderSize(Run& run) {
  const auto remote = targetRemote(run);
  if (!remote || !secretsReadable(run)) return 1;
  const auto folder = remoteFolder(run, *remote, false);
  if (!folder) return 1;
  std::error_code ec;
  if (!fs::exists(*folder, ec)) {
    run.error("vdzts error: [" + remote->path + "] No such file or directory");
    return 1;
  }
  std::optional<std::int64_t> upTo;
  if (run.args().has("--snap-shot2")) upTo = std::stoll("0" + run.args().value("--snapshot-edate"));
  const auto [size, count] = sizeAndCount(*folder, upTo);
  run.output().line("<item" + editAttr("folder_size", std::to_string(size)) + editAttr("files_count", std::to_string(count)) +
                    " />");
  return 0;
}

int versionInfo(Run& run) {
  const auto remote = targetRemote(run);
  if (!remote || !secretsReadable(run)) return 1;
  if (run.args().has("--portable-dest")) {
    const std::string dest = run.args().value("--portable-dest");
    const std::string rest = remote->path.rfind(dest, 0) == 0 ? remote->path.substr(dest.size()) : remote->path;
    const auto file = editBelow(dest, rest);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
      run.error("vdzts error: [" + rest + "] No such file or directory");
      return 1;
    }
    run.output().line("<item" + editAttr("mod_time", listingTime(editModifiedAt(*file))) +
                      editAttr("size", std::to_string(fs::file_size(*file, ec))) + editAttr("ver", "1") + " />");
    return 0;
  }
  const bool trash = run.args().has("--trash");
  const auto item = remoteFolder(run, *remote, trash);
  if (!item) return 1;
  const fs::path versions = trash ? run.store().versionsOfTrashed(*item) : run.store().versionsOf(*item);
  const int latest = ServerStore::latestVersion(versions);
  if (latest == 0) {
    run.error("vdzts error: [" + remote->path + "] No such file or directory");
    return 1;
  }
  std::error_code ec;
  for (int n = 1; n <= latest; ++n) {
    const fs::path version = versions / std::to_string(n);
    run.output().line("<item" + editAttr("mod_time", listingTime(editModifiedAt(version))) +
                      editAttr("size", std::to_string(fs::file_size(version, ec))) + editAttr("ver", std::to_string(n)) +
                      " />");
  }
  return 0;
}

int quota(Run& run) {
  const auto remote = targetRemote(run);
  if (!remote || !secretsReadable(run)) return 1;
  const auto home = run.store().folder(Remote{remote->user, "", "home", ""});
  if (!home) return 1;
  const auto [size, count] = sizeAndCount(*home, std::nullopt);
  const bool fromFile = run.args().has("--quota-fromfile");
  // The kept figure carries its unit after a blank, as the server writes it.
  std::string used = fromFile ? std::to_string(size) + " bytes" : std::to_string(size);
  std::string total = std::to_string(run.script().quotaTotalBytes.value_or(10737418240ULL));
  std::string files = std::to_string(count);
  if (run.script().quotaUsed) {
    used = *run.script().quotaUsed;
    total = *run.script().quotaTotal;
    files = *run.script().quotaCount;
  }
  run.output().line("<item" + editAttr("quota_used", used) + editAttr("totalquota", total) + editAttr("files_count", files) +
                    " />");
  return 0;
}

int moveToOriginal(Run& run) {
  const auto remote = targetRemote(run);
  if (!remote || !secretsReadable(run)) return 1;
  const Remote top{remote->user, "", remote->module, ""};
  const auto trash = remoteFolder(run, top, true);
  const auto home = remoteFolder(run, top, false);
  if (!trash || !home) return 1;
  std::size_t moved = 0;
  for (const auto& item : run.inputList()) {
    const auto from = editBelow(*trash, item);
    const auto to = editBelow(*home, item);
    std::error_code ec;
    if (!from || !to || !fs::exists(fs::symlink_status(*from, ec))) {
      run.error("IOERROR [" + item + "], : Reason: No such file or directory");
      continue;
    }
    fs::create_directories(to->parent_path(), ec);
    fs::rename(*from, *to, ec);
    if (ec) {
      run.error("IOERROR [" + item + "], : Reason: " + ec.message());
      continue;
    }
    ++moved;
    run.output().line("<item" + editAttr("op", "moved") + editAttr("fname", item) + " />");
  }
  run.output().line("<item" + editAttr("tot_items_moved", std::to_string(moved)) + editAttr("op_end", "1") + " />");
  return 0;
}

int transferRate(Run& run) {
  if (!targetRemote(run) || !secretsReadable(run)) return 1;
  const bool upload = run.args().has("--trf-uprate");
  if (run.script().transferRate == "-") return 0;  // a run that measured nothing
  run.output().line("<item" + editAttr("trf_type", upload ? "upload" : "download") +
                    editAttr("trf_rate", run.script().transferRate.value_or("1 mb/s")) + " />");
  return 0;
}

}  // namespace standin
