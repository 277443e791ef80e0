// What a version restore restores: one file's version, or a set of items as of a version. Filled by the main
// controller from the request before the operation runs; read by the restore manager and the logs.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::daemon {

class VelmorVersionRestoreModel {
 public:
  // 1: one file version; 0: a set of items as of a version
  std::int32_t versionRestoreType() const { return versionRestoreType_; }
  void setVersionRestoreType(std::int32_t value) { versionRestoreType_ = value; }
  // Path of the file of a one-file version restore.
  const std::string& fileName() const { return fileName_; }
  void setFileName(std::string value) { fileName_ = std::move(value); }
  // Modification date of that version, as the client sent it.
  const std::string& LMD() const { return LMD_; }
  void setLMD(std::string value) { LMD_ = std::move(value); }
  // Its size as displayed.
  const std::string& size() const { return size_; }
  void setSize(std::string value) { size_ = std::move(value); }
  // The version number to restore.
  std::int64_t version() const { return version_; }
  void setVersion(std::int64_t value) { version_ = value; }
  // Its size in bytes.
  double mSizeinBytes() const { return mSizeinBytes_; }
  void setMSizeinBytes(double value) { mSizeinBytes_ = value; }

 private:
  std::int32_t versionRestoreType_{};
  std::string fileName_{};
  std::string LMD_{};
  std::string size_{};
  std::int64_t version_{};
  double mSizeinBytes_ = 0;
};

}  // namespace velmor::daemon
