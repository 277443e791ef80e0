// One line of the storage service's search or listing output (type, size, version, thumbnail state, name,
// modification time, in-trash state, reference id), filled field by field by DKSYNCParser. Every field is a
// text that stays absent until a line carries it; nothing is converted to a number here. Names are matched
// exactly, so "FNAME" fills nothing. A plain value owned by its reader; not synchronised.
#pragma once

#include <string_view>
#include <utility>

#include "common/apphelpers/RemoteFileListRecord.h"

namespace velmor {

class ZTSFileListHandler : public RemoteFileListRecord {
 public:
  void ClearData() override;
  // "restype", "size", "file_ver", "thumb", "fname", "mod_time", "in_trash", "ref_id".
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& refId() const { return refId_; }

  void setfileType(Field value) { fileType_ = std::move(value); }
  void setfileSize(Field value) { fileSize_ = std::move(value); }
  void setfileVersion(Field value) { fileVersion_ = std::move(value); }
  void setThumb(Field value) { thumbnail_ = std::move(value); }
  void setfileName(Field value) { fileName_ = std::move(value); }
  void setmodificationTime(Field value) { modificationTime_ = std::move(value); }
  void setInTrash(Field value) { inTrash_ = std::move(value); }
  void setRefId(Field value) { refId_ = std::move(value); }

 private:
  Field refId_;
};

}  // namespace velmor
