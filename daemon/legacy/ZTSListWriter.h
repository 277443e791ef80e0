// The numbered lists of an older storage-service run: a batch split by size between the two engines' lists
// (each path to the lighter list, list one on ties), each list written whole and atomically as the profile's
// user, and the first list of each engine started on the main loop. A list's number is taken before its file
// is written, and the list is open to the engines only once its file is in place; an engine that ended
// waiting for a list is given it then. A restore list begins with its root line. Copying a list into an
// engine's source file removes it, so each list runs once. Runs on the thread that calls it (the manager's
// run thread, or an upload's); engine starts are waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSListWriter {
 public:
  // The size of a path for the balancing (its lstat size; 0 when unreadable). Tests may give their own.
  using SizeOf = std::function<std::uint64_t(const std::string& path)>;

  explicit ZTSListWriter(ZTSOperationManager& manager);

  void setSizeOf(SizeOf sizeOf) { sizeOf_ = std::move(sizeOf); }
  // Called on the writing thread with a list's path once its number is taken and before its file is
  // written; a test holds the writer there (none by default).
  using BeforeWrite = std::function<void(const std::string& listPath)>;
  void setBeforeWrite(BeforeWrite hook) { beforeWrite_ = std::move(hook); }
  // The restore list's first line: the source root (a local restore "//"), or the no-parent marker.
  void setRestoreRootLine(std::optional<std::string> line) { restoreRoot_ = std::move(line); }

  // The batch split into the two lists, which are written with the next numbers and given engines 1 and 2.
  void writeRestoreSetToOperationFiles(const std::vector<std::string>& paths, bool wifi);
  // The next number of the family, for a list about to be written with writeBackupSetList.
  int takeListNumber(bool wifi);
  // One list with a number taken before, for the engine; the engine is started when it has not been. The
  // list is in place once this returns, also when its file could not be written (the engine that takes it
  // then counts its files failed), so the lists after it are not held back.
  bool writeBackupSetList(const std::vector<std::string>& lines, int number, int engine, bool wifi);
  // The two lists of a batch, by size.
  static std::pair<std::vector<std::string>, std::vector<std::string>> split(
      const std::vector<std::string>& paths, const SizeOf& sizeOf);
  // The list text: paths joined by line feeds, after the restore root line when there is one.
  std::string listText(const std::vector<std::string>& lines) const;
  std::string listPath(int number, bool wifi) const;
  // The list moved into the engine's source file (its first line kept as the restore root); false when the
  // list is missing.
  bool setSourceFileContents(const std::string& list, int engine);
  // The root line of the list an engine took last.
  std::optional<std::string> sourceRootRead(int engine) const;

 private:
  // The list's number joins the lists in place; the count moves over every number in place in a row.
  void markInPlace(int number, bool wifi);
  // Starts an engine that has not started over the first list in place nobody runs (which need not be the
  // one just written); nothing when the other engine took the last one.
  void startIdleEngine(int engine, bool wifi);

  ZTSOperationManager& m_;
  SizeOf sizeOf_;
  BeforeWrite beforeWrite_;
  std::optional<std::string> restoreRoot_;
  mutable std::mutex mutex_;
  std::optional<std::string> rootRead_[2];
};

}  // namespace velmor::daemon
