#include "tests/support/TestProfile.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace testsupport {

namespace {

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
  for (int attempt = 0; attempt < 30; ++attempt) {
    platform::Process process(tool, arguments);
    result = process.run();
    if (result.succeeded()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (error) *error = tool + " failed: " + (result.startError ? result.startError.message() : result.error);
  return false;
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

  static std::atomic<int> counter{0};
  std::unique_ptr<TestProfile> profile(new TestProfile());
  profile->name_ = "velmor-t" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  std::string folder = (std::filesystem::temp_directory_path() / "velmor-profile-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return refuse("no temporary folder");
  // The user must be able to reach its home inside.
  ::chmod(folder.c_str(), 0755);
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
  if (!parent_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(parent_, ignored);
  }
  if (!name_.empty()) runAccountTool(systemTool("userdel"), {name_}, nullptr);
}

}  // namespace testsupport
