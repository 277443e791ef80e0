// One line of the storage utility's search or listing output on its way to becoming a search hit, filled
// field by field by DKSYNCParser. Both programs use it: the application's search of older accounts reads
// every field, the daemon's search and older transfer paths read mod_time, size, file_ver, in_trash,
// fname, restype and perm. A field is set only by its exact output name and stays absent until a line
// carries it. A plain value owned by its reader; not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class SearchData : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& ModifiedTime() const { return mod_time_; }
  // May carry blanks: the utility pads its size column.
  const Field& FileSize() const { return size_; }
  const Field& FileVersion() const { return file_ver_; }
  const Field& InTrash() const { return in_trash_; }
  // Relative to the searched root.
  const Field& FilePath() const { return fname_; }
  // A leading "d" is a folder.
  const Field& Permissions() const { return perm_; }
  // The row number of a paged answer.
  const Field& FileIndex() const { return index_; }
  const Field& FilePathOld() const { return fnameold_; }
  const Field& FileFoundCount() const { return files_found_; }
  // "D" is a folder, "F" a file.
  const Field& resType() const { return restype_; }

  void SetModifiedTime(Field value) { mod_time_ = std::move(value); }
  void SetFileSize(Field value) { size_ = std::move(value); }
  void SetFileVersion(Field value) { file_ver_ = std::move(value); }
  void SetInTrash(Field value) { in_trash_ = std::move(value); }
  void SetFilePath(Field value) { fname_ = std::move(value); }
  void SetPermissions(Field value) { perm_ = std::move(value); }
  void SetFileIndex(Field value) { index_ = std::move(value); }
  void SetFilePathOld(Field value) { fnameold_ = std::move(value); }
  void SetFileFoundCount(Field value) { files_found_ = std::move(value); }
  void setResType(Field value) { restype_ = std::move(value); }

 private:
  Field mod_time_;
  Field size_;
  Field file_ver_;
  Field in_trash_;
  Field fname_;
  Field perm_;
  Field index_;
  Field fnameold_;
  Field files_found_;
  Field restype_;
};

}  // namespace velmor
