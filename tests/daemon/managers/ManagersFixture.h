// What the manager tests share: a resource whose per-user values live in a temporary folder, the profile
// that the tests run as, and small builders of exclusion records.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/Paths.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::managerstest {

// The service account of the tests.
inline constexpr const char* kAccount = "ann@example.com";

// The user the test process runs as: its name and home folder.
inline std::string processUserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}
inline std::string processHome() {
  return platform::Paths::homeDirectoryForUser(processUserName()).value_or("/");
}

// path -> true/false entries of an exclusion list.
inline platform::PlistDict selection(std::initializer_list<std::pair<std::string, bool>> entries) {
  platform::PlistDict dict;
  for (const auto& [path, on] : entries) dict[path] = on;
  return dict;
}

// A resource whose preference files, work folders and volumes root lie in `root`: the preference file of
// a profile is "<root>/prefs<home>/Velmor.plist".
inline platform::PlistDict managersResource(const std::string& root, platform::PlistDict extra = {}) {
  platform::PlistDict values{
      {"ApplicationUserDefault", root + "/prefs%@/Velmor.plist"},
      {"InteractiveBackupFolderPath", root + "/share%@/%@/InteractiveBackup"},
      {"DedupBackupsetSize", root + "/share%@/%@/DedupBackupsetSize.plist"},
      {"UserProfileDefaultExclusions",
       platform::PlistArray{"%@/.cache", "%@/.local/share/Trash", "/var/cache", "/var/log"}},
      {"VolumesRoot", root + "/media"},
      {"InteractiveTraceFilePath", root + "/interactive-trace.log"},
  };
  for (auto& [key, value] : extra) values[key] = std::move(value);
  return values;
}

// The preference file of a profile whose home is `home`, under the resource above.
inline std::string preferenceFile(const std::string& root, const std::string& home) {
  return root + "/prefs" + home + "/Velmor.plist";
}

// Writes the preference file holding { account: record }.
inline void writePreferences(const std::string& root, const std::string& home, const std::string& account,
                             const platform::PlistDict& record) {
  const std::string path = preferenceFile(root, home);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  platform::PropertyList::writeFile(path, platform::PlistValue(platform::PlistDict{{account, record}}));
}

}  // namespace velmor::daemon::managerstest
