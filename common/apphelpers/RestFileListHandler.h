// One listing line of the storage utility (a remote file or folder), filled by DKSYNCParser from the keys
// "resname", "restype", "size", "ver", "lmd", "thumb" and "in_trash"; other keys are ignored. The message
// status and error description are the reader's own and survive ClearData. Owned by its reader; not
// synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/apphelpers/DataHandler.h"

namespace velmor {

class RestFileListHandler : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& fileType() const { return fileType_; }
  void setFileType(Field value) { fileType_ = std::move(value); }
  const Field& fileSize() const { return fileSize_; }
  void setFileSize(Field value) { fileSize_ = std::move(value); }
  const Field& fileVersion() const { return fileVersion_; }
  void setFileVersion(Field value) { fileVersion_ = std::move(value); }
  const Field& thumbnail() const { return thumbnail_; }
  void setThumbnail(Field value) { thumbnail_ = std::move(value); }
  const Field& fileName() const { return fileName_; }
  void setFileName(Field value) { fileName_ = std::move(value); }
  const Field& modificationTime() const { return modificationTime_; }
  void setModificationTime(Field value) { modificationTime_ = std::move(value); }
  const Field& inTrash() const { return inTrash_; }
  void setInTrash(Field value) { inTrash_ = std::move(value); }
  const Field& messageStatus() const { return messageStatus_; }
  void setMessageStatus(Field value) { messageStatus_ = std::move(value); }
  const Field& errorDescription() const { return errorDescription_; }
  void setErrorDescription(Field value) { errorDescription_ = std::move(value); }

 private:
  Field fileType_;
  Field fileSize_;
  Field fileVersion_;
  Field thumbnail_;
  Field fileName_;
  Field modificationTime_;
  Field inTrash_;
  Field messageStatus_;
  Field errorDescription_;
};

}  // namespace velmor
