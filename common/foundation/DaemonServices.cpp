/*
 * Supplies the default answers of the daemon services and holds the one installed instance that
 * shared() hands out. The defaults know no users, so they give an unknown type, empty names and
 * the standard port. A mutex guards the instance, while a separate atomic counter tells callers
 * when user names may have changed.
 */
#include "common/foundation/DaemonServices.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/foundation/DKUtilityPaths.h"
#include "platform/PropertyList.h"

namespace velmor {
namespace {

constexpr int kUnknownAccountType = 3;
constexpr const char* kDefaultStoragePort = "443";

std::mutex& installedMutex() {
  static std::mutex m;
  return m;
}

std::atomic<std::uint64_t>& namesVersion() {
  static std::atomic<std::uint64_t> version{0};
  return version;
}

// Must be used with installedMutex() held, as the returned reference itself has no protection.
std::shared_ptr<DaemonServices>& installed() {
  static std::shared_ptr<DaemonServices> services;
  return services;
}

}  // namespace

int DaemonServices::typeOfUser(std::string_view) { return kUnknownAccountType; }

// Types 1 and 2 count as dedup; the default type 3 therefore answers false.
bool DaemonServices::isDedupServerForUserName(std::string_view userName) {
  const int type = typeOfUser(userName);
  return type == 1 || type == 2;
}

std::string DaemonServices::currentMPCNameForUser(std::string_view) { return {}; }

// A missing path, file or key gives "443"; the same default is passed to stringValue.
std::string DaemonServices::getZTSSrvPort(std::string_view profileName) {
  const std::string path = DKUtility::pathForApplicationFile(profileName);
  if (path.empty()) return kDefaultStoragePort;
  const auto details = platform::PropertyList::readDictionary(path);
  if (!details) return kDefaultStoragePort;
  const auto found = details->find("ztssrvrport");
  if (found == details->end()) return kDefaultStoragePort;
  return found->second.stringValue(kDefaultStoragePort);
}

std::string DaemonServices::pathForApplicationFile(int) { return {}; }

// Answers a present but empty name, whereas currentvelmorUserName() answers no name at all;
// callers must handle both.
std::optional<std::string> DaemonServices::currentdunmeerUserName() { return std::string(); }

std::optional<std::string> DaemonServices::currentvelmorUserName() { return std::nullopt; }

void DaemonServices::timerBeginsIdling() {}

void DaemonServices::timerFinishedIdling() {}

std::shared_ptr<DaemonServices> DaemonServices::shared() {
  std::lock_guard lock(installedMutex());
  if (!installed()) installed() = std::make_shared<DaemonServices>();
  return installed();
}

// Raises the version too, since another instance may answer different names. After a null pointer,
// the next shared() creates the defaults again. Callers still holding the old instance keep it
// alive.
void DaemonServices::setShared(std::shared_ptr<DaemonServices> services) {
  std::lock_guard lock(installedMutex());
  installed() = std::move(services);
  userNamesChanged();
}

std::uint64_t DaemonServices::userNamesVersion() { return namesVersion().load(std::memory_order_acquire); }

// Release here pairs with acquire in userNamesVersion(): a reader that sees the new number also
// sees what was written before it.
void DaemonServices::userNamesChanged() { namesVersion().fetch_add(1, std::memory_order_acq_rel); }

void createDirectoryHierarchyAtPath(std::string_view path) {
  if (path.empty()) return;
  std::error_code ignored;
  // The error code form keeps failures from throwing for file system errors; the result is
  // dropped, so callers learn of a failure only when they use the folder.
  std::filesystem::create_directories(std::filesystem::path(path), ignored);
}

}  // namespace velmor
