/*
 * Balances a batch between two lists, writes each as a numbered file and hands the next file
 * nobody runs to an engine that has not started. The list numbers and counts live in the manager
 * and are touched here under its counters_ lock. A list is written first, then marked in place,
 * and only then may an engine start. On the engines' side, setSourceFileContents turns a list into
 * a source file and keeps its root line for sourceRootRead.
 */
#include "daemon/legacy/ZTSListWriter.h"

#include <sys/stat.h>

#include <thread>

#include "daemon/engine/EngineCommandLine.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSEngineStarter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

std::uint64_t lstatSize(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

ZTSListWriter::ZTSListWriter(ZTSOperationManager& manager) : m_(manager), sizeOf_(lstatSize) {}

std::pair<std::vector<std::string>, std::vector<std::string>> ZTSListWriter::split(
    const std::vector<std::string>& paths, const SizeOf& sizeOf) {
  std::pair<std::vector<std::string>, std::vector<std::string>> lists;
  std::uint64_t one = 0;
  std::uint64_t two = 0;
  for (const auto& path : paths) {
    const std::uint64_t size = sizeOf(path);
    // Sizes 5, 3, 1 and 4 go to lists one, two, two and two, with totals 5/0, 5/3, 5/4 and 5/8.
    // Paths of size 0 leave the totals tied, so a batch made up of them lands whole in list one.
    if (one <= two) {
      lists.first.push_back(path);
      one += size;
    } else {
      lists.second.push_back(path);
      two += size;
    }
  }
  return lists;
}

std::string ZTSListWriter::listPath(int number, bool wifi) const {
  return platform::format("%@_%ld", m_.listBase(wifi), static_cast<long>(number));
}

std::string ZTSListWriter::listText(const std::vector<std::string>& lines) const {
  std::string text;
  if (restoreRoot_) text = *restoreRoot_ + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

void ZTSListWriter::writeRestoreSetToOperationFiles(const std::vector<std::string>& paths, bool wifi) {
  if (paths.empty()) return;
  auto [one, two] = split(paths, sizeOf_);
  for (auto [list, engine] : {std::pair{&one, 1}, std::pair{&two, 2}}) {
    if (list->empty()) continue;
    writeBackupSetList(*list, takeListNumber(wifi), engine, wifi);
  }
}

int ZTSListWriter::takeListNumber(bool wifi) {
  std::lock_guard lock(m_.counters_);
  return wifi ? m_.listNumberWifi_++ : m_.listNumber_++;
}

// Lists may come into place out of order. With the count at 3, list 4 waits in ahead; once 3 is
// inserted, the loop removes both and the count becomes 5.
void ZTSListWriter::markInPlace(int number, bool wifi) {
  std::lock_guard lock(m_.counters_);
  auto& inPlace = wifi ? m_.listCountWifi_ : m_.listCount_;
  auto& ahead = m_.inPlaceAhead_[wifi ? 1 : 0];
  ahead.insert(number);
  while (ahead.erase(inPlace) != 0) ++inPlace;
}

bool ZTSListWriter::writeBackupSetList(const std::vector<std::string>& lines, int number, int engine, bool wifi) {
  if (beforeWrite_) beforeWrite_(listPath(number, wifi));
  const auto status = platform::SecureFile::writeAtomically(listPath(number, wifi), listText(lines), 0600, m_.owner(),
                                                            platform::SecureFile::Sync::unsynced);
  markInPlace(number, wifi);
  // A list that could not be written starts nothing: an engine never runs over a stale file.
  if (!status.ok() || m_.cancelled_.load()) return status.ok();
  startIdleEngine(engine, wifi);
  // Engines that ended while this list was being written wait for it: they take it now, not at their next look.
  if (!wifi) m_.postToMain([this] { m_.completion_->giveWaitingEngines(); });
  return true;
}

void ZTSListWriter::startIdleEngine(int engine, bool wifi) {
  const bool smallFiles = wifi;
  auto& started = engine == 2 ? m_.engine2Started_ : m_.engine1Started_;
  if (engine == 2 && !m_.shouldStartEngineTwo_.load()) return;
  if ((engine != 1 && engine != 2) || started.load()) return;
  if (smallFiles) {
    if (!m_.enumerationDone_.load()) return;
    if (!m_.lessThan3MBStarted_.load()) m_.setIsLessThan3MBBackupStarted(true);
  }
  int run;
  {
    std::lock_guard lock(m_.counters_);
    auto& onTheFly = smallFiles ? m_.onTheFlyWifi_ : m_.onTheFly_;
    // The count is the first number not yet in place. With run 2 taken and the count at 4, run 3
    // may be taken, but run 4 must wait. The check and the increment share one lock, so two
    // threads cannot take the same run.
    if (onTheFly + 1 >= (smallFiles ? m_.listCountWifi_ : m_.listCount_)) return;
    run = ++onTheFly;
  }
  started.store(true);
  const std::string list = listPath(run, wifi);
  bool fired = false;
  m_.onMainAndWait([&] { fired = m_.starter_->fire(engine, list); });
  // An engine whose list could not be taken is free for the next list.
  if (!fired) started.store(false);
  if (m_.writerPause_.count() > 0) std::this_thread::sleep_for(m_.writerPause_);
}

std::optional<std::string> ZTSListWriter::sourceRootRead(int engine) const {
  std::lock_guard lock(mutex_);
  return rootRead_[engine == 2 ? 1 : 0];
}

bool ZTSListWriter::setSourceFileContents(const std::string& list, int engine) {
  auto text = platform::SecureFile::readOwned(list, platform::SecureFile::kListFileBytes, m_.owner());
  if (!text) return false;
  const std::string target = m_.sourceFile(engine);
  // A list with the lines /r, /a and /b gives the root /r and a source file of /a and /b. Without
  // a line feed the whole text is the root and the source file is empty.
  if (restoreRoot_) {
    const auto end = text->find('\n');
    {
      std::lock_guard lock(mutex_);
      rootRead_[engine == 2 ? 1 : 0] = text->substr(0, end);
    }
    *text = end == std::string::npos ? std::string() : text->substr(end + 1);
  }
  if (!platform::SecureFile::writeAtomically(target, *text, 0600, m_.owner(), platform::SecureFile::Sync::unsynced))
    return false;
  // The list is removed only after the source file is written, so a failed write leaves the list
  // on disk.
  platform::SecureFile::remove(list);
  return true;
}

}  // namespace velmor::daemon
