// The self-contained steps of the daemon's start-up that touch the system: waiting for a console user name,
// the table of local users by home folder, and cutting oversized trace and session logs. Stateless; the
// steps run on the start-up thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::daemon {

class StartupSteps {
 public:
  // Asks for the console user name until any text (the empty one included) comes back, sleeping `step`
  // between questions. Answers the name.
  static std::string waitForConsoleUserName(const std::function<std::optional<std::string>()>& ask,
                                            const std::function<void(std::chrono::seconds)>& sleep,
                                            std::chrono::seconds step = std::chrono::seconds(5));
  // The console user now, else the last one recorded (which is always a text, possibly empty).
  static std::optional<std::string> askConsoleUserName();

  // A local user as the password database lists it.
  struct LocalUser {
    std::string name;
    std::string home;
  };
  // home folder → user name of every user other than "nobody", "root" and "daemon", whose name does not
  // begin with "_" and whose home folder is known.
  static std::map<std::string, std::string> homeDirProfile(const std::vector<LocalUser>& users);
  // The users of the password database.
  static std::vector<LocalUser> localUsers();

  // Stops the children (storage-utility runs and the like) that an earlier run of the daemon left behind
  // when it ended without stopping them, as it found them in the folder of the resource key
  // "ChildProcessesFolder"; then records this run's children there and ties each to this run's life. Each
  // process stopped is traced. Runs before the daemon starts any child.
  static void tieChildrenToThisRun();
  // At the daemon's orderly stop: the children of this run that still run are stopped as a later run would
  // stop them, each traced. A tunnel program that changed its user itself no longer dies with the daemon.
  static void stopChildrenOfThisRun();

  // Cuts the file to its last keepBytes when it holds more than limitBytes (sizes in 64 bits, so a file
  // over 4 GiB is not judged small). Answers true when it was cut. A symlink is never followed.
  static bool truncateLog(const std::string& path, std::uint64_t limitBytes = 512000,
                          std::uint64_t keepBytes = 51200);
};

}  // namespace velmor::daemon
