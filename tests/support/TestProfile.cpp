/*
 * Makes and removes local accounts by running the system's account tools. create() first sweeps
 * away accounts left by ended programs, once per process, then makes a temporary folder, runs
 * useradd, looks up the new ids and makes the home. It fills in the object as it goes, so when it
 * returns early the destructor undoes what was already made.
 */
#include "tests/support/TestProfile.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace testsupport {

namespace {

// The folders are tried in this order and the first executable match wins; an empty string means
// the tool was not found.
std::string systemTool(const char* name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    const std::string path = std::string(folder) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// useradd and userdel lock the password files; test programs running side by side meet there, so a failed
// run is tried again a few times.
bool runAccountTool(const std::string& tool, const std::vector<std::string>& arguments, std::string* error) {
  platform::ProcessResult result;
  // Thirty attempts with 100 ms pauses add about three seconds when the tool keeps failing; the
  // error reported is that of the last attempt.
  for (int attempt = 0; attempt < 30; ++attempt) {
    platform::Process process(tool, arguments);
    result = process.run();
    if (result.succeeded()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (error) *error = tool + " failed: " + (result.startError ? result.startError.message() : result.error);
  return false;
}

// Throwaway users of test programs that died before they could remove them (a crash, a time-out's kill):
// the daemon serves every local user with login details, so they would reach later tests' daemons. A name
// carries the creating program's process id; only users whose program is gone are removed.
void removeUsersOfEndedPrograms(const std::string& userdel) {
  struct Stale {
    std::string name;
    std::string home;
  };
  std::vector<Stale> stale;
  {
    // getpwent() walks the database with one cursor for the whole process, so sweeps must take
    // turns. Names are collected first and deleted after endpwent(), because userdel changes the
    // database being walked.
    static std::mutex passwordDatabase;
    std::lock_guard lock(passwordDatabase);
    setpwent();
    while (const passwd* entry = getpwent()) {
      const std::string name = entry->pw_name ? entry->pw_name : "";
      if (name.rfind("velmor-t", 0) != 0) continue;
      // In "velmor-t4711-0" the process id runs from index 8 to the dash at index 12, which gives
      // 4711.
      const std::size_t dash = name.find('-', 8);
      if (dash == std::string::npos || dash == 8) continue;
      const pid_t owner = static_cast<pid_t>(std::atol(name.substr(8, dash - 8).c_str()));
      // Signal 0 only tests whether the process exists. ESRCH alone proves it gone; EPERM means it
      // runs under another user. Zero and negative numbers are skipped because kill() takes them
      // as process groups.
      if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
      stale.push_back({name, entry->pw_dir ? entry->pw_dir : ""});
    }
    endpwent();
  }
  const std::string temporary = std::filesystem::temp_directory_path().string() + "/velmor-profile-";
  for (const auto& user : stale) {
    runAccountTool(userdel, {user.name}, nullptr);
    const std::filesystem::path home(user.home);
    // The home path comes from the password database, so its parent is deleted only when the path
    // has this class's prefix and ends in "home".
    if (user.home.rfind(temporary, 0) == 0 && home.filename() == "home") {
      std::error_code ignored;
      std::filesystem::remove_all(home.parent_path(), ignored);
    }
  }
}

}  // namespace

std::unique_ptr<TestProfile> TestProfile::create(std::string* whyNot,
                                                 const std::vector<std::string>& groups) {
  const auto refuse = [whyNot](std::string reason) -> std::unique_ptr<TestProfile> {
    if (whyNot) *whyNot = std::move(reason);
    return nullptr;
  };
  if (::geteuid() != 0) return refuse("the tests do not run as root");
  const std::string useradd = systemTool("useradd");
  if (useradd.empty() || systemTool("userdel").empty()) return refuse("useradd or userdel is missing");

  static std::once_flag swept;
  std::call_once(swept, [] { removeUsersOfEndedPrograms(systemTool("userdel")); });

  static std::atomic<int> counter{0};
  std::unique_ptr<TestProfile> profile(new TestProfile());
  profile->name_ = "velmor-t" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  std::string folder = (std::filesystem::temp_directory_path() / "velmor-profile-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return refuse("no temporary folder");
  // The user must be able to reach its home inside.
  ::chmod(folder.c_str(), 0755);
  // From here on the destructor removes the folder on any early return.
  profile->parent_ = folder;
  profile->home_ = folder + "/home";

  std::vector<std::string> arguments{"--no-create-home", "--home-dir", profile->home_, "--shell",
                                     "/usr/sbin/nologin"};
  if (!groups.empty()) {
    std::string list;
    for (const auto& group : groups) list += (list.empty() ? "" : ",") + group;
    arguments.insert(arguments.end(), {"--groups", list});
  }
  arguments.push_back(profile->name_);
  std::string error;
  if (!runAccountTool(useradd, arguments, &error)) {
    std::filesystem::remove_all(folder);
    profile->name_.clear();  // nothing to delete
    return refuse(error);
  }
  // A refusal after this point leaves both the account and the folder to the destructor.
  const auto ids = platform::Paths::idsForUser(profile->name_);
  if (!ids) return refuse("the new user is not in the password database");
  profile->uid_ = ids->first;
  profile->gid_ = ids->second;
  if (::mkdir(profile->home_.c_str(), 0755) != 0 ||
      ::chown(profile->home_.c_str(), profile->uid_, profile->gid_) != 0)
    return refuse("the home folder cannot be made");
  return profile;
}

TestProfile::~TestProfile() {
  // An empty field marks a step that was not reached or was already undone. Failures are ignored,
  // as nobody could receive them here.
  if (!parent_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(parent_, ignored);
  }
  if (!name_.empty()) runAccountTool(systemTool("userdel"), {name_}, nullptr);
}

}  // namespace testsupport
