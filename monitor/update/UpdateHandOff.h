// The hand-over of a downloaded update to the daemon: the request file "checkfile.plist" {"InstallType"}
// in the user's own update folder, written whole, 0600. The daemon reads it as untrusted input and
// deletes it; the monitor never does. Stateless; safe from any thread.
#pragma once

#include <string>

namespace velmor::monitor {

class UpdateHandOff {
 public:
  static constexpr const char* kRequestName = "checkfile.plist";
  // "SilentInstall" for the daily trigger's update, "Default" for every other.
  static bool writeRequest(const std::string& updateFolder, bool silent);
  static std::string requestPath(const std::string& updateFolder);
};

}  // namespace velmor::monitor
