// A temporary folder for one test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes text to a file inside the folder (parents made); returns its path.
  std::string write(const std::string& name, const std::string& text) const;
  // The whole content of a file; empty when it cannot be read.
  static std::string read(const std::string& path);
  // Whether anything (a link too) stands at the path.
  static bool exists(const std::string& path);

 private:
  std::string path_;
};

}  // namespace testsupport
