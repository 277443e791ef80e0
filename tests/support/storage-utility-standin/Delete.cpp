// Deletions: "--delete-items" moves every listed path (a file or a whole folder) below the remote's folder
// into the trash (<server>/.trash/<user>/<module>/<path>); "--deletefrom-trash" and "--empty-trash" remove
// listed paths from the trash for good ("--empty-trash" without a list, or with "/" listed, empties it).
// Each item gives one line "<item op="deleted" fname="<path>"/>", the run ends with the summary line
// "<item op="summary" tot_items_deleted="<n>"/>"; a path the server does not hold gives
// "IOERROR [<path>], : Reason: No such file or directory" on the error output. A run for a device of a
// deduplicating server ("--device-id=<id>") names each path behind the device's folder, "/<id><path>", and
// takes the paths below the device's folder when the account holds one, else below the account's (as the
// daemon's dedup runs keep it). A "--portable" delete
// removes the listed paths for good from the local destination, below "--portable-dest=" and the last
// component of the remote's path (the computer folder).

#include <cerrno>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

std::string escapedAttribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

namespace {

// Moves the target into the trash at the same place, replacing what an earlier delete left there.
std::error_code moveToTrash(const fs::path& target, const fs::path& trashed) {
  std::error_code ec;
  fs::create_directories(trashed.parent_path(), ec);
  fs::remove_all(trashed, ec);
  fs::rename(target, trashed, ec);
  return ec;
}

// The computer folder of a local destination that a portable delete names.
std::optional<fs::path> portableFolder(Run& run, const Remote& remote) {
  const auto parts = cleanComponents(remote.path);
  if (!parts || parts->empty()) {
    run.error("vdzts error: [" + remote.path + "] Invalid argument");
    return std::nullopt;
  }
  return fs::path(run.args().value("--portable-dest")) / parts->back();
}

int deleteListed(Run& run, bool fromTrash) {
  const auto remote = Remote::parse(run.args().positional().back());
  const bool portable = !fromTrash && run.args().has("--portable") && run.args().has("--portable-dest");
  if (!remote) {
    run.ioError(run.args().positional().back(), EINVAL);
    return 1;
  }
  const std::string deviceId = run.args().value("--device-id");
  const auto plainTop = run.store().folder(Remote{remote->user, "", remote->module, ""});
  const bool deviceFolder = !deviceId.empty() && plainTop && fs::is_directory(*plainTop / deviceId);
  auto folderOf = [&](bool trash) {
    if (deviceFolder) return remoteFolder(run, *remote, trash);
    auto folder = trash ? run.store().trashFolder(*remote) : run.store().folder(*remote);
    if (!folder) run.ioError(run.args().positional().back(), EINVAL);
    return folder;
  };
  const auto stored = portable ? portableFolder(run, *remote) : folderOf(fromTrash);
  if (!stored) return 1;
  if (portable) fromTrash = true;  // for good, like a delete from the trash
  const auto trash = portable ? stored : folderOf(true);
  const std::string device = run.args().has("--device-id") ? "/" + deviceId : "";
  std::size_t deleted = 0;
  std::vector<std::string> listed = run.inputList();
  // The trash's top ("/") listed names the whole trash, as no list does.
  const bool everything = fromTrash && run.args().has("--empty-trash") &&
                          (!run.args().has("--files-from") || listed == std::vector<std::string>{"/"});
  if (everything) {
    listed.clear();
    std::error_code ec;
    for (fs::directory_iterator it(*stored, ec), end; !ec && it != end; it.increment(ec))
      listed.push_back("/" + it->path().filename().string());
  }
  for (const std::string& item : listed) {
    const std::string named = device + item;
    const auto parts = cleanComponents(item);
    if (!parts || parts->empty()) {
      run.error("IOERROR [" + named + "], : Reason: Invalid argument");
      continue;
    }
    const fs::path target = *stored / joinComponents(*parts);
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) {
      run.error("IOERROR [" + named + "], : Reason: No such file or directory");
      continue;
    }
    if (fromTrash)
      fs::remove_all(target, ec);
    else
      ec = moveToTrash(target, *trash / joinComponents(*parts));
    if (ec) {
      run.error("IOERROR [" + named + "], : Reason: " + ec.message());
      continue;
    }
    ++deleted;
    run.output().line("<item op=\"deleted\" fname=\"" + escapedAttribute(named) + "\"/>");
  }
  run.output().line("<item op=\"summary\" tot_items_deleted=\"" + std::to_string(deleted) + "\"/>");
  return 0;
}

}  // namespace

int deleteItems(Run& run) { return deleteListed(run, false); }

int deleteFromTrash(Run& run) { return deleteListed(run, true); }

}  // namespace standin
