// The progress of one file as one output line of the storage utility reports it. A value.
#pragma once

#include <string>

namespace velmor::daemon {

class VelmorCoreOperationProgressModel {
 public:
  // A copy carries every field but the quota, which a copy starts at 0: the quota is counted once, on the
  // record the parser filled.
  VelmorCoreOperationProgressModel copy() const {
    VelmorCoreOperationProgressModel copied = *this;
    copied.totalQuotaSize_ = 0;
    return copied;
  }

  // Local backup: encoded name of the file in the device database.
  const std::string& encFilename() const { return encFilename_; }
  void setEncFilename(std::string value) { encFilename_ = std::move(value); }
  // Computer folder name.
  const std::string& mpcName() const { return mpcName_; }
  void setMpcName(std::string value) { mpcName_ = std::move(value); }
  // Local backup: folder id in the device database.
  const std::string& folderID() const { return folderID_; }
  void setFolderID(std::string value) { folderID_ = std::move(value); }
  // Local backup: file checksum.
  const std::string& checkSum() const { return checkSum_; }
  void setCheckSum(std::string value) { checkSum_ = std::move(value); }
  // State of the file's transfer as the parser reports it.
  const std::string& fileTransferedStatus() const { return fileTransferedStatus_; }
  void setFileTransferedStatus(std::string value) { fileTransferedStatus_ = std::move(value); }
  // The file shown to the user.
  const std::string& filename() const { return filename_; }
  void setFilename(std::string value) { filename_ = std::move(value); }
  // File size in bytes.
  double filesize() const { return filesize_; }
  void setFilesize(double value) { filesize_ = value; }
  // Transfer mode text; "[Sync File]" for a file found in sync.
  const std::string& tansferMode() const { return tansferMode_; }
  void setTansferMode(std::string value) { tansferMode_ = std::move(value); }
  // Version number of the stored file.
  const std::string& fileVersionNumber() const { return fileVersionNumber_; }
  void setFileVersionNumber(std::string value) { fileVersionNumber_ = std::move(value); }
  // Speed as the utility prints it, for example "0.00kB/s".
  const std::string& transferSpeed() const { return transferSpeed_; }
  void setTransferSpeed(std::string value) { transferSpeed_ = std::move(value); }
  const std::string& cumulativeTransferredSize() const { return cumulativeTransferredSize_; }
  void setCumulativeTransferredSize(std::string value) { cumulativeTransferredSize_ = std::move(value); }
  const std::string& cumulativePercentage() const { return cumulativePercentage_; }
  void setCumulativePercentage(std::string value) { cumulativePercentage_ = std::move(value); }
  // Full local path of the file.
  const std::string& transferedFilePath() const { return transferedFilePath_; }
  void setTransferedFilePath(std::string value) { transferedFilePath_ = std::move(value); }
  // File size as text.
  const std::string& fileSizeString() const { return fileSizeString_; }
  void setFileSizeString(std::string value) { fileSizeString_ = std::move(value); }
  // Percentage done of this file; "100" when finished.
  const std::string& percentageStr() const { return percentageStr_; }
  void setPercentageStr(std::string value) { percentageStr_ = std::move(value); }
  // Bytes the engine run has transferred so far.
  double totalBytesTransferred() const { return totalBytesTransferred_; }
  void setTotalBytesTransferred(double value) { totalBytesTransferred_ = value; }
  // Server storage the file takes (bytes).
  double totalQuotaSize() const { return totalQuotaSize_; }
  void setTotalQuotaSize(double value) { totalQuotaSize_ = value; }

 private:
  std::string encFilename_{};
  std::string mpcName_{};
  std::string folderID_{};
  std::string checkSum_{};
  std::string fileTransferedStatus_{};
  std::string filename_{};
  double filesize_ = 0;
  std::string tansferMode_{};
  std::string fileVersionNumber_{};
  std::string transferSpeed_{};
  std::string cumulativeTransferredSize_{};
  std::string cumulativePercentage_{};
  std::string transferedFilePath_{};
  std::string fileSizeString_{};
  std::string percentageStr_{};
  double totalBytesTransferred_ = 0;
  double totalQuotaSize_ = 0;
};

}  // namespace velmor::daemon
