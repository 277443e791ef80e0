/*
 * Puts a fake in place of the process-wide daemon services for the life of a `Scoped`, with
 * answers the test sets per user, profile or file. The type, MPC name and port lookups try the
 * test's table first and fall back to the base class, while the file path and the current user
 * names come from the fake alone. Setting a user name also announces the change, and idle calls
 * are merely counted.
 */
#include "tests/support/FakeDaemonServices.h"

namespace testsupport {

FakeDaemonServices::Scoped::Scoped() : fake_(std::make_shared<FakeDaemonServices>()) {
  velmor::DaemonServices::setShared(fake_);
}

// Passes null instead of putting back an earlier object, so scopes don't nest: when an inner one
// ends, the outer one's fake is no longer installed either.
FakeDaemonServices::Scoped::~Scoped() { velmor::DaemonServices::setShared(nullptr); }

void FakeDaemonServices::setTypeOfUser(const std::string& userName, int type) {
  std::lock_guard lock(mutex_);
  types_[userName] = type;
}

void FakeDaemonServices::setMPCName(const std::string& userName, const std::string& name) {
  std::lock_guard lock(mutex_);
  mpcNames_[userName] = name;
}

void FakeDaemonServices::setStoragePort(const std::string& profileName, const std::string& port) {
  std::lock_guard lock(mutex_);
  ports_[profileName] = port;
}

void FakeDaemonServices::setControllerPath(int fileId, const std::string& path) {
  std::lock_guard lock(mutex_);
  controllerPaths_[fileId] = path;
}

void FakeDaemonServices::setDunmeerUserName(std::optional<std::string> name) {
  {
    std::lock_guard lock(mutex_);
    dunmeerUserName_ = std::move(name);
  }
  // Called after the inner block has released the lock, so anything it runs can read the name
  // through this object without deadlock, and finds the new value already there.
  userNamesChanged();
}

void FakeDaemonServices::setVelmorUserName(std::optional<std::string> name) {
  {
    std::lock_guard lock(mutex_);
    velmorUserName_ = std::move(name);
  }
  userNamesChanged();
}

int FakeDaemonServices::idleBeginCount() const {
  std::lock_guard lock(mutex_);
  return idleBegins_;
}

int FakeDaemonServices::idleEndCount() const {
  std::lock_guard lock(mutex_);
  return idleEnds_;
}

int FakeDaemonServices::typeOfUser(std::string_view userName) {
  {
    std::lock_guard lock(mutex_);
    // A found entry decides, not its value, so a type set to 0 is returned as 0 and doesn't fall
    // through to the base class.
    if (auto it = types_.find(userName); it != types_.end()) return it->second;
  }
  // The base class runs without the lock, so it may call back into the overrides here.
  return DaemonServices::typeOfUser(userName);
}

std::string FakeDaemonServices::currentMPCNameForUser(std::string_view userName) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = mpcNames_.find(userName); it != mpcNames_.end()) return it->second;
  }
  return DaemonServices::currentMPCNameForUser(userName);
}

std::string FakeDaemonServices::getZTSSrvPort(std::string_view profileName) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = ports_.find(profileName); it != ports_.end()) return it->second;
  }
  return DaemonServices::getZTSSrvPort(profileName);
}

std::string FakeDaemonServices::pathForApplicationFile(int fileId) {
  std::lock_guard lock(mutex_);
  auto it = controllerPaths_.find(fileId);
  // No fallback to the base class: a file id the test did not set gives an empty path.
  return it == controllerPaths_.end() ? std::string() : it->second;
}

std::optional<std::string> FakeDaemonServices::currentdunmeerUserName() {
  std::lock_guard lock(mutex_);
  return dunmeerUserName_;
}

std::optional<std::string> FakeDaemonServices::currentvelmorUserName() {
  std::lock_guard lock(mutex_);
  return velmorUserName_;
}

void FakeDaemonServices::timerBeginsIdling() {
  std::lock_guard lock(mutex_);
  // Begins and ends are counted apart: two begins and one end read as 2 and 1, not as a net 1.
  ++idleBegins_;
}

void FakeDaemonServices::timerFinishedIdling() {
  std::lock_guard lock(mutex_);
  ++idleEnds_;
}

}  // namespace testsupport
