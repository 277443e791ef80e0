// The Backup tab's list of video files (paths whose extension names a video kind), kept under a lock so any
// thread may add to it, and the account's details it was made for. Nothing sends the list anywhere.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::app {

class VideoCGICallController {
 public:
  // A path with a non-empty extension whose lower-case form is a video kind.
  static bool isSupportedVideoFile(std::string_view path);
  void setUserDetails(platform::PlistDict details);
  // Kept only when it is a video file.
  void addFiles(const std::string& path);
  std::vector<std::string> files() const;
  void makeVideoCGICall() {}

 private:
  mutable std::mutex lock_;
  std::vector<std::string> files_;
  platform::PlistDict details_;
};

}  // namespace velmor::app
