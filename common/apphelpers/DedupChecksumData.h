// One line of the storage utility's modification-date check, filled by DKSYNCParser: a file's path,
// checksum, seek ids, date, size and whether the server already holds it ("SUCCESS") or not ("FAILURE").
// Keys that name no field are ignored. Owned by its reader; not synchronised.
#pragma once

#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class DedupChecksumData : public DataHandler {
 public:
  ~DedupChecksumData() override { ClearData(); }

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const std::string& fname() const { return fname_; }
  void setFname(std::string value) { fname_ = std::move(value); }
  const std::string& checksum() const { return checksum_; }
  void setChecksum(std::string value) { checksum_ = std::move(value); }
  const std::string& fileSeekID() const { return fileSeekID_; }
  void setFileSeekID(std::string value) { fileSeekID_ = std::move(value); }
  const std::string& folderSeekID() const { return folderSeekID_; }
  void setFolderSeekID(std::string value) { folderSeekID_ = std::move(value); }
  const std::string& mdt() const { return mdt_; }
  void setMdt(std::string value) { mdt_ = std::move(value); }
  const std::string& fileSize() const { return fileSize_; }
  void setFileSize(std::string value) { fileSize_ = std::move(value); }
  const std::string& status() const { return status_; }
  void setStatus(std::string value) { status_ = std::move(value); }
  const std::string& fullPathSeekID() const { return fullPathSeekID_; }
  void setFullPathSeekID(std::string value) { fullPathSeekID_ = std::move(value); }

  std::string description() const;

 private:
  std::string fname_;
  std::string checksum_;
  std::string fileSeekID_;
  std::string folderSeekID_;
  std::string mdt_;
  std::string fileSize_;
  std::string status_;
  std::string fullPathSeekID_;
};

}  // namespace velmor
