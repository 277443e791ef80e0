// One change delivered by the file-event watcher.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::daemon {

class FSData {
 public:
  // 0 file created, 1 deleted, 2 attributes changed, 3 renamed within the watched area, 4 content modified,
  // 7 folder created, 9 extended attribute changed, 11 renamed into the watched area (only the new path is
  // watched), 12 renamed out of it (only the old path is watched).
  enum Type : int32_t {
    kCreated = 0,
    kDeleted = 1,
    kAttributes = 2,
    kRenamed = 3,
    kModified = 4,
    kFolderCreated = 7,
    kExtendedAttribute = 9,
    kRenamedIn = 11,
    kRenamedOut = 12,
  };

  FSData() = default;
  FSData(std::string path1, std::string path2, int32_t type)
      : path1_(std::move(path1)), path2_(std::move(path2)), type_(type) {}

  const std::string& path1() const { return path1_; }
  void setPath1(std::string path) { path1_ = std::move(path); }
  // For renames the new path; empty otherwise (and when a rename's new name is unknown).
  const std::string& path2() const { return path2_; }
  void setPath2(std::string path) { path2_ = std::move(path); }
  int32_t type() const { return type_; }
  void setType(int32_t type) { type_ = type; }

  int ComparePath1(const std::string& path) const { return path1_ == path ? 0 : -1; }
  int ComparePath2(const std::string& path) const { return path2_ == path ? 0 : -1; }
  // 0 when both paths and the type are equal.
  int CompareFS(const FSData& other) const {
    if (ComparePath1(other.path1_) != 0) return -1;
    if (ComparePath2(other.path2_) != 0) return -1;
    return type_ == other.type_ ? 0 : -1;
  }

 private:
  std::string path1_;
  std::string path2_;
  int32_t type_ = 0;
};

}  // namespace velmor::daemon
