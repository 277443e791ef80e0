/*
 * Turns the results of a restore search, which come in three forms, into one kind of result:
 * entries to restore and errors for refused items. The two text parsers cut a block into lines,
 * let DKSYNCParser fill a record from each, drop what is not a file and copy the fields that are
 * present. Index rows arrive already split into keys and are only checked. A dropped line leaves
 * no trace, while a refused item is reported. File names are normalised before they enter a
 * returned entry.
 */
#include "daemon/managers/RestoreSearchOutput.h"

#include <optional>
#include <string>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/StoredVersionName.h"
#include "common/apphelpers/VelmorRestoreSearchData.h"
#include "common/apphelpers/ZTSFileListHandler.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/managers/FoundItemName.h"

namespace velmor::daemon {

namespace detail_search_output {

constexpr std::string_view kFailureMarkers[] = {"vdzts error:", "invalid device id",
                                                "failed to get the device information",
                                                "encryption verification failed"};

// The column option under which the utility's search lines are read.
constexpr int kSearchColumns = 1;

// Set by field, so a line's entry looks up no names.
void putIfPresent(RestoreSearchEntry& entry, RestoreSearchEntry::Field field, const std::optional<std::string>& value) {
  if (value) entry.set(field, *value);
}

}  // namespace detail_search_output

// The caller must lower-case the text first, since the markers are lower case and the comparison
// is exact: "Invalid Device Id" would not be found. A marker counts anywhere in the text.
bool RestoreSearchOutput::containsFailureMarker(std::string_view loweredText) {
  for (const std::string_view marker : detail_search_output::kFailureMarkers)
    if (loweredText.find(marker) != std::string_view::npos) return true;
  return false;
}

RestoreSearchOutput::Found RestoreSearchOutput::parseRsyncSearchOutput(std::string_view block,
                                                                       std::string_view parentFolder,
                                                                       std::string_view searchKey) {
  using Key = RestoreSearchEntryKey;
  // The listing's columns: perm, size, mod_time, fname.
  constexpr int kListingColumns = 8;
  // Cuts spaces only: in "  42 " the first kept index is 2 and the last 3, so 3 - 2 + 1 = 2
  // characters remain. Spaces alone give an empty string.
  const auto trimmed = [](std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  };
  Found found;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    // A last line without a newline has end == npos, where end + 1 would wrap to 0, remove nothing
    // and loop forever; the test takes the whole rest instead.
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);

    VelmorRestoreSearchData record;
    if (DKSYNCParser::ParseLineStr(line, record, kListingColumns) != DKSYNCParser::kParsed) continue;
    const std::string path = record.FilePath().value_or("");
    // A folder is told by any of several signs: a trailing slash, the type D or, in the next test,
    // permissions beginning with d. A record without a path counts as empty and is dropped.
    if (path.empty() || path == "." || path.back() == '/' || record.resType().value_or("") == "D") continue;
    if (record.Permissions().value_or("").starts_with('d')) continue;
    // Matched anywhere in the path, so files below a folder of such a name are dropped as well.
    if (path.find("backup_restore_logs_do_not_delete") != std::string::npos ||
        path.find("filelist_final.ldb") != std::string::npos)
      continue;
    // The key is matched against the path as listed, before the parent folder is put in front.
    if (!isStringMatchesExpression(path, searchKey)) continue;
    const std::string raw = std::string(parentFolder) + path;
    std::optional<std::string> name = FoundItemName::normalisedPath(raw);
    if (!name) {
      found.refused.push_back(FoundItemName::refusedItemError(raw, FoundItemName::kUnsafeNameReason));
      continue;
    }
    RestoreSearchEntry entry;
    entry.emplace(Key::kFileName, std::move(*name));
    if (record.FileSize()) entry.emplace(Key::kFileSize, trimmed(*record.FileSize()));
    if (record.ModifiedTime()) entry.emplace(Key::kFileModificationDate, *record.ModifiedTime());
    found.entries.push_back(std::move(entry));
  }
  return found;
}

RestoreSearchOutput::Found RestoreSearchOutput::parseSearchOutput(std::string_view block,
                                                                  bool isSnapshotRestore) {
  using namespace detail_search_output;
  Found found;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);

    ZTSFileListHandler record;
    if (DKSYNCParser::ParseLineStr(line, record, kSearchColumns) != DKSYNCParser::kParsed) continue;
    // Besides dropping nameless records, this keeps raw.back() below valid, which is undefined on
    // an empty string.
    if (!record.fileName() || record.fileName()->empty()) continue;
    const std::string& raw = *record.fileName();
    // A folder, in every kind of restore: its files come as lines of their own.
    if (raw.back() == '/') continue;

    std::optional<std::string> name = FoundItemName::normalisedPath(raw);
    if (!name) {
      found.refused.push_back(FoundItemName::refusedItemError(raw, FoundItemName::kUnsafeNameReason));
      continue;
    }
    // In a snapshot restore the entry carries the name built from the normalised path and the
    // version. Without a version, or when no such name can be built, the item is refused rather
    // than listed under its plain name.
    if (isSnapshotRestore) {
      const std::optional<std::string> stored =
          record.fileVersion() ? StoredVersionName::nameForVersion(*name, *record.fileVersion())
                               : std::nullopt;
      if (!stored) {
        found.refused.push_back(FoundItemName::refusedItemError(raw, FoundItemName::kNoVersionNameReason));
        continue;
      }
      name = stored;
    }

    RestoreSearchEntry entry;
    using Field = RestoreSearchEntry::Field;
    entry.set(Field::FileName, std::move(*name));
    putIfPresent(entry, Field::VersionInfo, record.fileVersion());
    putIfPresent(entry, Field::FileSize, record.fileSize());
    putIfPresent(entry, Field::FileModificationDate, record.modificationTime());
    putIfPresent(entry, Field::ThumbnailStatus, record.thumbnail());
    putIfPresent(entry, Field::InTrash, record.inTrash());
    putIfPresent(entry, Field::RefId, record.refId());
    found.entries.push_back(std::move(entry));
  }
  return found;
}

RestoreSearchOutput::Found RestoreSearchOutput::checkIndexRows(std::vector<LocalIndexResultRecord> rows) {
  using Key = RestoreSearchEntryKey;
  Found found;
  found.entries.reserve(rows.size());
  for (LocalIndexResultRecord& row : rows) {
    RestoreSearchEntry entry(std::make_move_iterator(row.values.begin()),
                             std::make_move_iterator(row.values.end()));
    // The text shown in an error is the parts present joined by slashes, such as m/7/ab, unless
    // the row has a file name, which replaces them. One bad part refuses the row, yet the loop
    // goes on so that the text is complete. A missing key does not refuse it.
    bool safe = true;
    std::string shown;
    for (const std::string_view key : {Key::kMpcName, Key::kFolderID, Key::kEncFilename}) {
      const auto it = entry.find(key);
      if (it == entry.end()) continue;
      shown.append(shown.empty() ? "" : "/").append(it->second);
      safe = safe && FoundItemName::isSafePart(it->second);
    }
    if (const auto it = entry.find(Key::kFileName); it != entry.end()) {
      // Copied before the entry's name is overwritten, so a refusal shows the name as received.
      shown = it->second;
      if (auto name = FoundItemName::normalisedPath(it->second))
        it->second = std::move(*name);
      else
        safe = false;
    }
    if (!safe) {
      found.refused.push_back(FoundItemName::refusedItemError(shown, FoundItemName::kUnsafeNameReason));
      continue;
    }
    found.entries.push_back(std::move(entry));
  }
  return found;
}

}  // namespace velmor::daemon
