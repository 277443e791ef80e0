// The fields that every listing line of a remote file or folder carries (type, size, version, thumbnail
// state, name, modification time, in-trash state), each a text that stays absent until a line fills it.
// The base of the listing records, which differ in the output names they take these fields from and in
// what else they keep. A plain value owned by its reader; not synchronised.
#pragma once

#include <optional>
#include <string>

#include "common/foundation/DataHandler.h"

namespace velmor {

class RemoteFileListRecord : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  const Field& fileType() const { return fileType_; }
  const Field& fileSize() const { return fileSize_; }
  const Field& fileVersion() const { return fileVersion_; }
  const Field& thumbnail() const { return thumbnail_; }
  const Field& fileName() const { return fileName_; }
  const Field& modificationTime() const { return modificationTime_; }
  const Field& inTrash() const { return inTrash_; }

 protected:
  // Forgets the fields above; a record clears its own ones beside.
  void clearFileFields() {
    fileType_.reset();
    fileSize_.reset();
    fileVersion_.reset();
    thumbnail_.reset();
    fileName_.reset();
    modificationTime_.reset();
    inTrash_.reset();
  }

  Field fileType_;
  Field fileSize_;
  Field fileVersion_;
  Field thumbnail_;
  Field fileName_;
  Field modificationTime_;
  Field inTrash_;
};

}  // namespace velmor
