/*
 * Collects the paths of video files, chosen by extension, together with a set of user details. One
 * mutex guards both, so callers on different threads can add and read.
 */
#include "app/backup/model/VideoCGICallController.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmor::app {

bool VideoCGICallController::isSupportedVideoFile(std::string_view path) {
  static constexpr std::array<std::string_view, 10> kKinds = {"wmv", "avi", "mov", "mpeg", "mpg",
                                                              "flv", "3gp", "3gpp", "mp4", "m4v"};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // Rejects "clip", ".mp4" and "clip.", which have no name or no extension around the dot.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string extension(name.substr(dot + 1));
  // The cast matters: tolower is undefined for negative char values, which non-ASCII bytes can be.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kKinds.begin(), kKinds.end(), extension) != kKinds.end();
}

void VideoCGICallController::setUserDetails(platform::PlistDict details) {
  std::lock_guard<std::mutex> hold(lock_);
  details_ = std::move(details);
}

// Other kinds are dropped silently; a path added twice is kept twice.
void VideoCGICallController::addFiles(const std::string& path) {
  if (!isSupportedVideoFile(path)) return;
  std::lock_guard<std::mutex> hold(lock_);
  files_.push_back(path);
}

// Returns a copy made under the lock, so later additions don't affect it.
std::vector<std::string> VideoCGICallController::files() const {
  std::lock_guard<std::mutex> hold(lock_);
  return files_;
}

}  // namespace velmor::app
