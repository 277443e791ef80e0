// A stand-in for a program the daemon starts (the installer, the launch program): a small script that
// appends, for each run, its uid, working folder and arguments to a record file. The record's folder is
// open to every user so a stand-in run as another user can write there. Header-only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class RecordingProgram {
 public:
  // Writes the program at `path` (mode 0755, parents 0755) recording to `record`.
  RecordingProgram(std::string path, std::string record) : path_(std::move(path)), record_(std::move(record)) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path_).parent_path());
    fs::create_directories(fs::path(record_).parent_path());
    ::chmod(fs::path(record_).parent_path().c_str(), 01777);
    std::ofstream(path_, std::ios::trunc)
        << "#!/bin/sh\n{ echo \"run uid=$(id -u) cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } >> '"
        << record_ << "'\n";
    ::chmod(path_.c_str(), 0755);
  }

  const std::string& path() const { return path_; }
  // What the runs recorded; empty when it never ran.
  std::string record() const { return TempDir::read(record_); }

 private:
  std::string path_;
  std::string record_;
};

}  // namespace testsupport
