/*
 * Reads a folder in one pass, filters each name, looks up its kind, size and time, and sorts what
 * is left before returning it. The rules drop a name before its attributes are read, so left-out
 * entries cost no fstatat call. Failure to open gives an empty listing with readable false, while
 * a stop keeps what was read so far and sets stopped, for the caller to judge.
 */
#include "app/backup/model/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "app/backup/model/EntryComparisons.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor::app {

namespace {

std::string dateText(std::time_t seconds) {
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return {};
  char text[32];
  return std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local) ? std::string(text) : std::string();
}

bool neverOffered(const std::vector<std::string>& list, const std::string& name) {
  const std::string slashed = "/" + name;
  return std::find(list.begin(), list.end(), slashed) != list.end();
}

}  // namespace

void sortFolderEntries(std::vector<FolderEntry>& entries, TreeSortKey key, bool ascending) {
  // The tree's name order: folders before files, then the name without regard to case.
  auto byName = [](const FolderEntry& a, const FolderEntry& b) {
    if (a.isDir != b.isDir) return a.isDir ? -1 : 1;
    return EntryComparisons::compareCaseInsensitive(a.name, b.name);
  };
  // Names go first, so that the stable sort below leaves entries of equal size or date in name
  // order, ascending even when the column runs descending.
  std::sort(entries.begin(), entries.end(),
            [&](const FolderEntry& a, const FolderEntry& b) { return byName(a, b) < 0; });
  if (key == TreeSortKey::kName || key == TreeSortKey::kVersion) {
    if (!ascending) {
      // Descending names keep folders first.
      auto files = std::find_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return !e.isDir; });
      // Each part is turned on its own: folders a, b and files c, d become b, a, d, c. Turning the
      // whole range would bring the files to the front.
      std::reverse(entries.begin(), files);
      std::reverse(files, entries.end());
    }
    return;
  }
  // Sizes and dates order the files; folders keep their place in front, as the tree's column orders
  // leave them.
  auto files = std::find_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return !e.isDir; });
  std::stable_sort(files, entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
    const int order = key == TreeSortKey::kSize ? EntryComparisons::compareValues(a.size, b.size)
                                                : EntryComparisons::compareValues(a.modified, b.modified);
    return ascending ? order < 0 : order > 0;
  });
}

FolderListing listFolder(const FolderListingRequest& request, const std::atomic<bool>& stop) {
  FolderListing out;
  platform::UniqueFd folder(::open(request.realPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return out;
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and folder
  // stays open for the fstatat calls.
  DIR* dir = ::fdopendir(::dup(folder.get()));
  if (!dir) return out;
  out.readable = true;
  std::size_t handled = 0;
  while (const dirent* item = ::readdir(dir)) {
    if (stop.load(std::memory_order_relaxed)) {
      out.stopped = true;
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    ++out.namesOnDisk;
    const std::string real = platform::Paths::join(request.realPath, name);
    if (name != request.alwaysOffered) {
      if (!request.showHidden && name.front() == '.') continue;
      if (request.volumeTop && neverOffered(request.neverOffered, name)) continue;
      if (request.skipPath && request.skipPath(real)) continue;
    }
    // Counts the entries that passed the rules. With 5000 the rest comes before the 5000th, the
    // 10000th and so on, and a stop set meanwhile is seen at the next name.
    if (request.pauseEvery > 0 && ++handled >= request.pauseEvery) {
      handled = 0;
      if (request.pause.count() > 0) std::this_thread::sleep_for(request.pause);
    }
    struct stat info {};
    FolderEntry entry;
    entry.name = name;
    // The first look follows links, so a link to a folder counts as a folder; the second describes
    // the link itself when its target can't be reached.
    if (::fstatat(folder.get(), name.c_str(), &info, 0) != 0 &&
        ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone between the listing and the look, or unreadable
    }
    entry.isDir = S_ISDIR(info.st_mode);
    entry.size = entry.isDir ? 0 : static_cast<std::int64_t>(info.st_size);
    entry.sizeText =
        entry.isDir ? "-" : DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(entry.size));
    entry.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    entry.modificationDate = dateText(info.st_mtim.tv_sec);
    out.entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  sortFolderEntries(out.entries, request.sortKey, request.ascending);
  return out;
}

}  // namespace velmor::app
