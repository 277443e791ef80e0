// The daemon controller's own table of configuration paths: ids 0..115 name keys of the daemon's resource,
// and each id's group says how the key's value becomes a path (unchanged, or filled with the console user's
// home folder, the account user name, or a placeholder left for the caller). Holds no state of its own
// beyond the two lookups it is given; safe to call from any thread when those are.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

// How an id's value becomes a path.
enum class PathGroup {
  Unchanged,             // the value as it is
  Copy,                  // a copy of the value
  Home,                  // filled with HOME
  HomeUser,              // HOME, then USER
  HomeUserStandardized,  // HOME, then USER; standardized
  User,                  // USER
  UserStandardized,      // USER; standardized
  UserNumber,            // USER, then a literal "%ld" for the caller
  CallerUser,            // a literal "%@" for the caller
  HomeCallerUser,        // HOME, then a literal "%@" for the caller
  Empty,                 // no key: the empty text
};

struct PathTableEntry {
  std::string_view key;  // empty for PathGroup::Empty
  PathGroup group;
};

class DaemonPathTable {
 public:
  static constexpr std::int32_t kLastFileId = 115;

  // The console user's home folder (nullopt when no user or no home is known), and the account user name
  // the USER groups use.
  using HomeLookup = std::function<std::optional<std::string>()>;
  using UserLookup = std::function<std::string()>;

  DaemonPathTable(HomeLookup consoleHome, UserLookup accountUser);

  // The path of the id, or the empty text: for an id outside 0..115 or without key, when the id needs a
  // home folder and none is known, or when the account user name is not a plain name.
  std::string pathForApplicationFile(std::int32_t fileId) const;

  // For id 1 only: the default-settings file under the home folder of the given user; nullopt for every
  // other id and for a user the password database does not know.
  static std::optional<std::string> pathForApplicationFile(std::int32_t fileId, std::string_view consoleUser);

  // The value of "ApplicationName", and whether it is "Velmor".
  static std::string applicationName();
  static bool isVelmorApplication();

  static std::optional<PathTableEntry> entryForFileId(std::int32_t fileId);

  // Forms a value of a group. A value that starts with a placeholder names a place in the user's home
  // folder, which fills that placeholder; in the HOME groups a relative value lies under the home folder and
  // an absolute one is a machine-wide location that takes no home folder.
  static std::string form(PathGroup group, std::string_view value, const std::optional<std::string>& home,
                          std::string_view user);

 private:
  HomeLookup consoleHome_;
  UserLookup accountUser_;
};

}  // namespace velmor::daemon
