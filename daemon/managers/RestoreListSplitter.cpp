/*
 * Turns a batch of paths into the input lists of a restore. The split computes the root line once,
 * passes each path through lineForPath and hands it either to the refuser or, in turn, to one of
 * two lists. A list goes to the writer when it is full, when a snapshot group closes or at the
 * end. Both lists share one trailing snapshot name, which is put on whichever list is written.
 */
#include "daemon/managers/RestoreListSplitter.h"

#include "common/foundation/DKUtilityListings.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace detail_restore_lists {

// The folder's paths in the form the search gives them: "/" for the root, else no trailing "/".
std::string folderWithoutTrailingSlash(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder);
}

struct List {
  std::vector<std::string> paths;
};

}  // namespace detail_restore_lists

// The cases are tried in order, so noParent wins over local. Only the folder's last component is
// tested for the marker: for rsync, /d/BackUp_nightly.1/ gives itself without the slash, while
// /a/Docs/ gives /a.
std::string RestoreListSplitter::rootLine(const Batch& batch) {
  if (batch.noParent) return std::string(kNoParentRootLine);
  if (batch.local) return std::string(kLocalRootLine);
  const std::string folder = detail_restore_lists::folderWithoutTrailingSlash(batch.currentPathForSearch);
  if (batch.rsync && platform::Paths::lastComponent(folder).find(kNightlyMarker) != std::string::npos)
    return folder;
  return platform::Paths::parent(folder);
}

std::optional<RestoreListSplitter::Line> RestoreListSplitter::lineForPath(const Batch& batch,
                                                                          std::string_view path) {
  std::string relative(path);
  if (!batch.noParent && !batch.local && !batch.rsync) {
    // Below the searched folder's parent: /a/Docs/x.txt found under /a/Docs is Docs//x.txt below /a.
    const std::string folder = detail_restore_lists::folderWithoutTrailingSlash(batch.currentPathForSearch);
    // The searched folder itself is refused too, and the inside check is what allows the prefix to
    // be cut off by its length.
    if (folder.empty() || path == folder || !platform::Paths::isInside(path, folder)) return std::nullopt;
    const std::string_view inside = folder == "/" ? path : path.substr(folder.size());
    relative =
        (folder == "/" ? std::string() : platform::Paths::lastComponent(folder)) + "/" + std::string(inside);
  }
  auto [snapshot, rest] = DKUtility::parentFolderAndFilePath(relative);
  // The snapshot folder alone names nothing to restore.
  if (!rest) return std::nullopt;
  // Reduces //x.txt to /x.txt; a lone slash or an empty text is then refused.
  std::string_view text = *rest;
  while (text.size() > 1 && text[0] == '/' && text[1] == '/') text.remove_prefix(1);
  if (text.size() < 2) return std::nullopt;
  return Line{std::string(text), std::move(snapshot)};
}

void RestoreListSplitter::split(const std::vector<std::string>& paths, const Batch& batch,
                                const std::function<bool()>& stopped, const Writer& write,
                                const Refuser& refuse) {
  using detail_restore_lists::List;
  const VelmorOperationProcessesFilesCreator::ListFrame head{rootLine(batch), std::nullopt};
  List lists[2];
  std::string trailing = "*";
  // The writer gets a reference to the list's own paths, which are cleared right after, so it must
  // copy whatever it keeps.
  const auto flush = [&](List& list) {
    if (list.paths.empty()) return;
    VelmorOperationProcessesFilesCreator::ListFrame frame = head;
    if (batch.rsync) frame.lastLine = trailing;
    write(list.paths, frame);
    list.paths.clear();
  };

  std::size_t element = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A stop drops the paths still waiting in both lists.
    if (stopped()) return;
    const auto line = lineForPath(batch, paths[i]);
    if (!line) {
      refuse(paths[i]);
      continue;
    }
    // Refused paths take no turn, so the lists stay balanced.
    List& list = lists[element++ % 2];
    list.paths.push_back(line->text);
    bool closesGroup = false;
    if (batch.rsync) {
      trailing = line->snapshot.empty() ? "*" : line->snapshot;
      if (batch.noParent) {
        // Looks one path ahead: for snapshots A, A, B the second path closes the group, and both
        // lists are written with A as their last line.
        const std::string next =
            i + 1 < paths.size() ? DKUtility::snapshotVersion(paths[i + 1]) : std::string();
        closesGroup = line->snapshot != next;
      }
    }
    for (List& each : lists)
      if (each.paths.size() >= kPathsPerList || (closesGroup && !each.paths.empty())) flush(each);
  }
  if (stopped()) return;
  for (List& each : lists) flush(each);
}

}  // namespace velmor::daemon
