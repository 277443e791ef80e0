// One line of an rsync-type account's search output, filled field by field by DKSYNCParser. The record
// takes exactly the output names "mod_time", "size", "file_ver", "in_trash", "fname", "restype" and "perm"
// (anything else, "thumb" and "ref_id" among them, is ignored); its accessors use names of their own. Every
// field is a text that stays absent until a line carries it. A plain value owned by its reader; not
// synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class VelmorRestoreSearchData : public DataHandler {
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
  // "D" is a folder.
  const Field& resType() const { return restype_; }
  // A leading "d" is a folder.
  const Field& Permissions() const { return perm_; }

  void SetModifiedTime(Field value) { mod_time_ = std::move(value); }
  void SetFileSize(Field value) { size_ = std::move(value); }
  void SetFileVersion(Field value) { file_ver_ = std::move(value); }
  void SetInTrash(Field value) { in_trash_ = std::move(value); }
  void SetFilePath(Field value) { fname_ = std::move(value); }
  void setResType(Field value) { restype_ = std::move(value); }
  void SetPermissions(Field value) { perm_ = std::move(value); }

 private:
  Field mod_time_;
  Field size_;
  Field file_ver_;
  Field in_trash_;
  Field fname_;
  Field restype_;
  Field perm_;
};

}  // namespace velmor
