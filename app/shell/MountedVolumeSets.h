// A volume mounted while an account is signed in may hold entries of its backup sets: the first entry of
// the online set and the first of the local set found on it each raise that set's size flag (the account's
// name in the flag file), which sends the size calculator over the set again. Stateless.
#pragma once

#include <functional>
#include <string>

namespace velmor::app {

class MountedVolumeSets {
 public:
  struct Files {
    std::string onlineSet;   // file id 20 on a dedup server, 19 otherwise
    std::string localSet;    // file id 21
    std::string onlineFlag;  // file id 84
    std::string localFlag;   // file id 85
  };

  // Which sets had an entry on the volume: online first, then local. An entry counts when it is the
  // volume's mount point or lies below it by whole components ("/media/USB2" is not on "/media/USB").
  struct Found {
    bool online = false;
    bool local = false;
  };
  static Found CheckForBackupSetInVolume(const std::string& volumePath, const Files& files,
                                         const std::string& userName,
                                         const std::function<void(const std::string&)>& trace);
  static bool isOnVolume(const std::string& entry, const std::string& volumePath);
};

}  // namespace velmor::app
