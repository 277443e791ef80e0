// One listing line of the storage utility (a remote file or folder), filled by DKSYNCParser from the keys
// "resname", "restype", "size", "ver", "lmd", "thumb" and "in_trash"; other keys are ignored. The message
// status and error description are the reader's own and survive ClearData. Owned by its reader; not
// synchronised.
#pragma once

#include <string_view>
#include <utility>

#include "common/apphelpers/RemoteFileListRecord.h"

namespace velmor {

class RestFileListHandler : public RemoteFileListRecord {
 public:
  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  void setFileType(Field value) { fileType_ = std::move(value); }
  void setFileSize(Field value) { fileSize_ = std::move(value); }
  void setFileVersion(Field value) { fileVersion_ = std::move(value); }
  void setThumbnail(Field value) { thumbnail_ = std::move(value); }
  void setFileName(Field value) { fileName_ = std::move(value); }
  void setModificationTime(Field value) { modificationTime_ = std::move(value); }
  void setInTrash(Field value) { inTrash_ = std::move(value); }

  const Field& messageStatus() const { return messageStatus_; }
  void setMessageStatus(Field value) { messageStatus_ = std::move(value); }
  const Field& errorDescription() const { return errorDescription_; }
  void setErrorDescription(Field value) { errorDescription_ = std::move(value); }

 private:
  Field messageStatus_;
  Field errorDescription_;
};

}  // namespace velmor
