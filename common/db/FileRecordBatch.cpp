/*
 * Turns a flat list of records into folders that each own a contiguous slice of sorted, distinct
 * names. The constructor does this once, with a counting sort by folder followed by a sort by
 * name. Folder paths are views into the caller's records and names are views into storedNames_.
 * Afterwards a record's index leads straight to its folder and name, and setRow adds what the
 * table holds.
 */
#include "common/db/FileRecordBatch.h"

#include <algorithm>
#include <unordered_map>

#include "common/db/FileDatabaseNames.h"

namespace velmor {

FileRecordBatch::FileRecordBatch(const std::vector<EnumeratedFileRecord>& records) {
  const std::size_t count = records.size();
  std::size_t textSize = 0;
  for (const auto& record : records)
    textSize += FileDatabaseNames::lastComponentView(record.filePath).size() + 2;
  // The sum is exact, with two quotes per name ("a.txt" counts 7), so the appends below never
  // reallocate under the views in stored.
  storedNames_.reserve(textSize);
  dates_.reserve(count * 20);

  // Each record's folder, in the order folders first appear; a run of one folder's records asks no map.
  std::vector<std::string_view> stored(count);
  folderOfRecord_.resize(count);
  std::unordered_map<std::string_view, std::uint32_t> folderIndex;
  std::string_view lastPath;
  std::uint32_t lastFolder = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = records[i].filePath;
    std::string_view parent = FileDatabaseNames::parentPathView(path);
    if (parent.empty()) parent = "/";
    if (folders_.empty() || parent != lastPath) {
      const auto [at, added] = folderIndex.try_emplace(parent, static_cast<std::uint32_t>(folders_.size()));
      if (added) folders_.push_back(Folder{parent});
      lastPath = parent;
      lastFolder = at->second;
    }
    folderOfRecord_[i] = lastFolder;
    const std::size_t start = storedNames_.size();
    storedNames_.append(1, '\'').append(FileDatabaseNames::lastComponentView(path)).append(1, '\'');
    stored[i] = std::string_view(storedNames_).substr(start);
  }

  // The records grouped by folder (in record order), then each folder's in name order.
  std::vector<std::size_t> groupStart(folders_.size() + 1, 0);
  // Counting sort: records in folders 0, 1, 0 give counts {0, 2, 1}, then starts {0, 2, 3}, and
  // grouped becomes 0, 2, 1.
  for (const std::uint32_t folder : folderOfRecord_) ++groupStart[folder + 1];
  for (std::size_t f = 0; f < folders_.size(); ++f) groupStart[f + 1] += groupStart[f];
  std::vector<std::uint32_t> grouped(count);
  {
    std::vector<std::size_t> next(groupStart.begin(), groupStart.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
      grouped[next[folderOfRecord_[i]]++] = static_cast<std::uint32_t>(i);
  }
  const auto byName = [&](std::uint32_t a, std::uint32_t b) { return stored[a] < stored[b]; };
  nameOfRecord_.resize(count);
  names_.reserve(count);
  for (std::size_t f = 0; f < folders_.size(); ++f) {
    const auto first = grouped.begin() + static_cast<std::ptrdiff_t>(groupStart[f]);
    const auto last = grouped.begin() + static_cast<std::ptrdiff_t>(groupStart[f + 1]);
    if (!std::is_sorted(first, last, byName)) std::sort(first, last, byName);
    folders_[f].firstName = names_.size();
    for (auto it = first; it != last; ++it) {
      // The first test keeps folders apart: "'a'" at the end of one folder and at the start of the
      // next must stay two entries. Duplicates within a folder share one.
      if (names_.size() == folders_[f].firstName || names_.back().stored != stored[*it])
        names_.push_back(Name{stored[*it]});
      nameOfRecord_[*it] = static_cast<std::uint32_t>(names_.size() - 1);
    }
    folders_[f].nameCount = names_.size() - folders_[f].firstName;
  }
}

void FileRecordBatch::setRow(Name& name, std::int64_t fileId, std::string_view lmd, std::int64_t size) {
  name.hasRow = true;
  name.fileId = fileId;
  name.size = size;
  // An unchanged date keeps its place; a new one is added to the texts.
  if (lmd != this->lmd(name)) {
    // Dates are kept as offsets, not views, so dates_ may grow freely. A replaced date's old text
    // stays behind unused.
    name.lmdAt = dates_.size();
    name.lmdLength = lmd.size();
    dates_.append(lmd);
  }
}

}  // namespace velmor
