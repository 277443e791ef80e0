// What a FolderEnumerator tells the one who walks with it. Every callback comes on the walking thread and
// has an empty default; shouldExcludeFromEnumerationForFolder answers "keep" by default.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmor {

class FolderEnumerator;

// The size of one walked item: with its path from getFolderSize and the dedup walk, the size alone from
// FolderSize.
struct FolderSizeReport {
  std::optional<std::string> path;
  std::int64_t size = 0;
  bool operator==(const FolderSizeReport&) const = default;
};

class folderEnumeratorDelegateProtocol {
 public:
  virtual ~folderEnumeratorDelegateProtocol() = default;

  // Before an item is sized (getFolderSize: every item that is no link; FolderSize: every item).
  virtual void willStartSizeCalculationForFolder(const std::string& /*path*/) {}
  // Every top-level walk has ended, whether it ran to the last item or was stopped (not FolderSize when
  // stopped).
  virtual void didEndCalculation() {}
  // One file found, once per file.
  virtual void didFoundFile(const std::string& /*path*/) {}
  // The same, from the catalog walk, with what its look at the entry saw (not following a final link), so
  // the file need not be looked up again by its path. Tells didFoundFile unless overridden.
  virtual void didFoundFileWithInfo(const std::string& path, const struct stat& /*linkInfo*/) { didFoundFile(path); }
  // The dedup walk is done with an item (also a top-level link, which it does not walk).
  virtual void writeSizeInPlist(const std::string& /*path*/) {}
  // After each item.
  virtual void didCalculateSizeofFolder(const FolderSizeReport& /*report*/) {}
  // The dedup walk starts an item.
  virtual void resetFileSizeCount() {}
  // The dedup walk has looked at an entry (not following a final link) just before it asks whether the
  // entry is excluded and, for a file, reports it: the look may serve both.
  virtual void willExamineEntry(const std::string& /*path*/, const struct stat& /*linkInfo*/) {}
  // True leaves the folder unwalked (sized 0) or the file unreported.
  virtual bool shouldExcludeFromEnumerationForFolder(const std::string& /*path*/) { return false; }
  // A top-level item does not exist; it is sized 0 and the walk goes on.
  virtual void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& /*path*/) {}
  // FolderSize, after each item that was not cut short: the size, the first path it was given, and the
  // enumerator.
  virtual void didCalculateSizeofFolderAtPath(std::uint64_t /*size*/, const std::string& /*path*/,
                                              FolderEnumerator& /*enumerator*/) {}
};

}  // namespace velmor
