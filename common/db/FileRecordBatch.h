// One batch of enumerated files laid out for the file table: each record's folder (its parent path, with
// "" taken as "/", which names the same folder row) and its name as stored ("'<name>'"), each folder's
// distinct names in name order (the table's index order, so one ordered range read meets them in turn), and
// what the table holds for each name once it is known. A few blocks per batch, none per record. The records
// must outlive the batch. Plain value; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/FileRecordEntries.h"

namespace velmor {

class FileRecordBatch {
 public:
  // One distinct name of a folder and its file row, once known.
  struct Name {
    std::string_view stored;  // "'<name>'"
    bool hasRow = false;
    std::int64_t fileId = 0;
    std::int64_t size = 0;
    std::size_t lmdAt = 0;  // the row's date: a place in the batch's date texts
    std::size_t lmdLength = 0;
  };
  struct Folder {
    std::string_view path;
    std::size_t firstName = 0;  // the folder's names, in name order
    std::size_t nameCount = 0;
    std::optional<std::string> dirid;
    // The names read over by the folder's range read (rows or none), counted from the first.
    std::size_t namesRead = 0;
  };

  explicit FileRecordBatch(const std::vector<EnumeratedFileRecord>& records);

  Folder& folderOf(std::size_t record) { return folders_[folderOfRecord_[record]]; }
  Name& nameOf(std::size_t record) { return names_[nameOfRecord_[record]]; }
  std::span<Name> names(const Folder& folder) {
    return std::span<Name>(names_).subspan(folder.firstName, folder.nameCount);
  }
  // Whether the range read of the name's folder passed over it: then a name without a row has none.
  bool readCovers(const Folder& folder, const Name& name) const {
    return static_cast<std::size_t>(&name - names_.data()) < folder.firstName + folder.namesRead;
  }

  void setRow(Name& name, std::int64_t fileId, std::string_view lmd, std::int64_t size);
  std::string_view lmd(const Name& name) const { return std::string_view(dates_).substr(name.lmdAt, name.lmdLength); }

 private:
  std::string storedNames_;  // every "'<name>'" of the batch; sized once, so views into it stay valid
  std::string dates_;
  std::vector<Folder> folders_;
  std::vector<Name> names_;
  std::vector<std::uint32_t> folderOfRecord_;
  std::vector<std::uint32_t> nameOfRecord_;
};

}  // namespace velmor
