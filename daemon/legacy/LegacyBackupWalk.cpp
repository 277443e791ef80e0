#include "daemon/legacy/LegacyBackupWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "daemon/legacy/LegacyBackupSetFilter.h"
#include "daemon/legacy/LegacyListFileWriter.h"
#include "daemon/legacy/LegacyLocalDestination.h"
#include "daemon/legacy/LegacySizeCalculation.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

#include "daemon/legacy/LegacyJobDriver.h"

namespace velmor::daemon {

using namespace legacy_driver_detail;
using Json = nlohmann::json;

void LegacyBackupWalk::walkAndStart(std::shared_ptr<Run> run) {
  std::vector<std::string> files, skipped;
  std::uint64_t totalSize = 0;
  std::map<std::string, std::uint64_t> sizes;
  struct EmptyFolder {
    std::string path;
    std::vector<std::string> subfolders;
  };
  std::vector<EmptyFolder> emptyFolders;
  std::size_t emptyFolderCount = 0;
  std::optional<std::uint64_t> measuredSize;
  if (run->local) {
    // A local backup's size is the set's, measured with the profile user's rights before the walk.
    LegacySizeCalculation sizes(run->profile.name, run->loaded.user.UserName(),
                                [&host = driver_.host_] { return !host.isOlderJobCancelled(); }, driver_.queue_);
    sizes.setBackupSet(run->backupSet);
    for (const std::string& item : run->backupSet) sizes.didCalculateSize(sizes.calculateSizeOfFile(item), item);
    measuredSize = sizes.totalBackupSize();
  }
  {
    // The walk sees what the profile's user may see, nothing more; no link is followed.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && run->profile.uid != 0)
      if (const auto user = platform::FileIdentity::User::forName(run->profile.name)) {
        identity.emplace(*user);
        if (!identity->ok()) throw std::runtime_error("the walk cannot take the profile user's rights");
      }
    namespace fs = std::filesystem;
    std::size_t walked = 0;
    const auto cancelled = [&] { return ++walked % 50 == 0 && driver_.host_.isOlderJobCancelled(); };
    for (const std::string& entry : run->backupSet) {
      if (driver_.host_.isOlderJobCancelled()) break;
      std::error_code ec;
      const auto status = fs::symlink_status(entry, ec);
      if (ec) continue;
      if (fs::is_regular_file(status)) {
        files.push_back(entry);
        sizes[entry] = fs::file_size(entry, ec);
        continue;
      }
      if (!fs::is_directory(status)) continue;
      // A selected folder whose walk finds no file is itself listed, so that it exists on the server.
      EmptyFolder folder{entry, {}};
      bool foundFile = false;
      const int opened = ::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (opened >= 0) ::close(opened);
      for (fs::recursive_directory_iterator it(entry, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end && !cancelled(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
          folder.subfolders.push_back(it->path().string());
          // A folder the profile's user may not open is reported at the job's end.
          const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (fd >= 0)
            ::close(fd);
          else if (errno == EACCES)
            run->permissionDenied.push_back(it->path().string());
          continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
          foundFile = true;
          files.push_back(it->path().string());
          std::error_code sizeError;
          const auto size = it->file_size(sizeError);
          if (!sizeError) sizes[files.back()] = size;
        }
      }
      if (opened >= 0 && !foundFile) emptyFolders.push_back(std::move(folder));
    }
    // The account's exclusion rules, read with the user's rights from the profile's preferences.
    LegacyBackupSetFilter filter(run->loaded.user.UserName(), run->profile.name, LegacyBackupSetFilter::Options{});
    filter.load();
    files = filter.filter(files, [](const std::string&) { return std::optional<bool>(false); });
    skipped = filter.unlistablePaths();
    run->filesExcluded = filter.anythingExcluded();
    if (run->isFat) {
      // A FAT drive holds no file of 4 GiB or more: such a file is left out with a line of the session file.
      std::uint64_t leftOut = 0;
      std::erase_if(files, [&](const std::string& file) {
        const auto it = sizes.find(file);
        if (it == sizes.end() || it->second <= LegacyLocalDestination::kFatLargestFile) return false;
        const bool selected = std::find(run->backupSet.begin(), run->backupSet.end(), file) != run->backupSet.end();
        run->walkSessionLines.push_back(LegacyLocalDestination::fatSkipLine(file, it->second, !selected));
        leftOut += it->second;
        return true;
      });
      if (measuredSize) measuredSize = *measuredSize > leftOut ? *measuredSize - leftOut : 0;
    }
    // An empty folder goes into engine one's first list unless something in it was excluded (its own
    // flag: an exclusion elsewhere in the set does not keep it off the server).
    LegacyBackupSetFilter probe(run->loaded.user.UserName(), run->profile.name, LegacyBackupSetFilter::Options{});
    probe.load();
    std::vector<std::string> folders;
    for (EmptyFolder& folder : emptyFolders) {
      std::vector<std::string> inside{folder.path};
      inside.insert(inside.end(), folder.subfolders.begin(), folder.subfolders.end());
      if (probe.filter(inside, [](const std::string&) { return std::optional<bool>(false); }).size() == inside.size() &&
          std::find(folders.begin(), folders.end(), folder.path) == folders.end())
        folders.push_back(folder.path);
    }
    emptyFolderCount = folders.size();
    files.insert(files.begin(), folders.begin(), folders.end());
    for (const std::string& file : files)
      if (const auto it = sizes.find(file); it != sizes.end()) totalSize += it->second;
  }
  if (driver_.host_.isOlderJobCancelled()) {
    // Cancelled while the set was walked: no list is written and no engine starts.
    scheduleTrace("Close Progress window.4");
    driver_.failStarted(*run, "Backup operation cancelled by the user");
    return;
  }
  // The Wi-Fi device's small files go into lists of their own, taken after the ordinary ones.
  std::vector<std::string> smallFiles;
  if (run->wifiBatch)
    std::erase_if(files, [&](const std::string& file) {
      const auto it = sizes.find(file);
      if (it == sizes.end() || !LegacyWifiBatch::isSmall(it->second)) return false;
      smallFiles.push_back(file);
      return true;
    });
  // Lists of at most the limit, each batch of twice the limit split between the engines.
  std::vector<std::string> lists, smallLists;
  std::size_t unlisted = 0;
  const std::size_t batchSize = static_cast<std::size_t>(2 * LegacyJobDriver::kListLimit);
  const auto writeLists = [&](const std::vector<std::string>& all, std::string_view prefix, int& number,
                              std::vector<std::string>& into) {
    for (std::size_t at = 0; at < all.size(); at += batchSize) {
      const std::vector<std::string> batch(all.begin() + static_cast<std::ptrdiff_t>(at),
                                           all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + batchSize)));
      const auto [one, two] = LegacyListFileWriter::split(batch);
      for (const auto* half : {&one, &two}) {
        if (half->empty()) continue;
        const std::string list = platform::Paths::join(run->jobFolder, std::string(prefix) + std::to_string(++number));
        const auto written = LegacyListFileWriter::writeFile(list, *half, run->owner);
        skipped.insert(skipped.end(), written.skipped.begin(), written.skipped.end());
        unlisted += written.skipped.size();
        if (written.ok) into.push_back(list);
      }
    }
  };
  int smallListCounter = 0;
  writeLists(files, "File_", run->listCounter, lists);
  writeLists(smallFiles, LegacyWifiBatch::kListPrefix, smallListCounter, smallLists);
  for (const std::string& list : smallLists) run->wifiBatch->addList(list);
  files.insert(files.end(), smallFiles.begin(), smallFiles.end());
  {
    std::lock_guard lock(driver_.mutex_);
    driver_.written_ = lists;
    driver_.written_.insert(driver_.written_.end(), smallLists.begin(), smallLists.end());
    driver_.skipped_ = skipped;
  }
  for (const std::string& name : skipped)
    scheduleTrace("File not backedup: a name holding a line break cannot be listed: " + name);
  if (lists.empty() && !smallLists.empty()) {
    // Only small files: the batch begins at once.
    lists.push_back(*run->wifiBatch->nextList());
    if (const auto second = run->wifiBatch->nextList()) lists.push_back(*second);
  }
  if (lists.empty()) {
    driver_.failStarted(*run, "Unable to perform the Backup operation, Reason : nothing in the Backup set could be listed.");
    return;
  }
  // The walk is over: a scheduled backup's size is known.
  if (!run->continuous) driver_.announceSizeCalculated(*run);
  driver_.startOutput(*run, measuredSize.value_or(totalSize), static_cast<std::int64_t>(files.size() - unlisted - emptyFolderCount));
  run->walkEnded = true;
  if (run->session)
    for (const std::string& line : std::exchange(run->walkSessionLines, {})) run->session->sessionLine(line);
  driver_.fireEngine(*run, 1, lists[0]);
  if (lists.size() > 1) driver_.fireEngine(*run, 2, lists[1]);
  std::lock_guard lock(driver_.mutex_);
  // A job that ended as its engines were to start (its drive was ejected) keeps no list waiting.
  if (run->closed) return;
  driver_.pending_.assign(lists.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(lists.size())), lists.end());
}

}  // namespace velmor::daemon
