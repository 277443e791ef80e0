#include "daemon/engine/CurrentJobsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/EngineTrace.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

std::mutex& currentJobsLock() {
  static std::mutex m;
  return m;
}

// An entry's value for one of the four keys, or null.
platform::PlistValue entryValue(const platform::PlistValue& entry, std::string_view key) {
  const platform::PlistValue* value = entry.find(key);
  return value ? *value : platform::PlistValue();
}

bool sameEntry(const platform::PlistValue& a, const platform::PlistValue& b) {
  for (const char* key : {"profileName", "operationDetailedType", "operationStartType", "operationType"})
    if (!(entryValue(a, key) == entryValue(b, key))) return false;
  return true;
}

bool matchesDetailedType(const platform::PlistValue& entry, std::int64_t detailedType) {
  const platform::PlistValue* value = entry.find("operationDetailedType");
  if (!value || !value->isInteger()) return false;
  const std::int64_t type = value->intValue();
  // A local backup to a Wi-Fi disk is entered with the request's 8 and finishes as 9.
  return type == detailedType || (detailedType == 9 && type == 8);
}

}  // namespace

std::string CurrentJobsFile::defaultPath() {
  const std::string path = platform::Paths::standardize(velmor::DKLocalizedString("CurrentJobs"));
  return !path.empty() && path.front() == '/' ? path : std::string();
}

CurrentJobsFile::CurrentJobsFile(std::string path) : path_(std::move(path)) {}

platform::PlistDict CurrentJobsFile::read() const {
  if (path_.empty()) return {};
  platform::PlistFile file = platform::PropertyList::load(path_);
  if (!file.value || !file.value->isDict()) return {};
  return std::move(*file.value->asDict());
}

bool CurrentJobsFile::update(const std::function<void(platform::PlistDict&)>& change) {
  if (path_.empty()) return false;
  std::lock_guard lock(currentJobsLock());
  platform::PlistDict jobs = read();
  const platform::PlistDict before = jobs;
  change(jobs);
  // Nothing changed in a file that is there, nothing written: the end of a job whose start could not be
  // written (a full disk) is not traced a second time.
  struct stat there {};
  if (jobs == before && ::lstat(path_.c_str(), &there) == 0) return true;
  const bool noJobLeft = jobs.empty();
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(std::move(jobs)));
  if (xml.empty()) {
    EngineTrace::interactive("The current jobs file " + path_ +
                             " was not written: its values cannot be stored");
    return false;
  }
  // Written as root, so root owns it; others may only read it.
  const auto status = platform::SecureFile::writeAtomically(path_, xml, 0644);
  if (status.ok()) return true;
  // With no job left the file may go instead, which a full disk allows: no finished job stays in it to
  // be taken for an interrupted one at the next start.
  if (noJobLeft) {
    const auto removed = platform::SecureFile::remove(path_);
    if (removed.ok() || removed.error == ENOENT) return true;
  }
  EngineTrace::interactive("Could not write the current jobs file " + path_ + ": " + status.message());
  return false;
}

bool CurrentJobsFile::addJob(std::string_view account, const CurrentJobEntry& entry) {
  return update([&](platform::PlistDict& jobs) {
    platform::PlistValue& value = jobs[std::string(account)];
    if (!value.isArray()) value = platform::PlistArray{};
    value.asArray()->push_back(entry.toPlist());
  });
}

bool CurrentJobsFile::removeJob(std::string_view account, std::int64_t operationDetailedType) {
  return update([&](platform::PlistDict& jobs) {
    auto it = jobs.find(std::string(account));
    if (it == jobs.end() || !it->second.isArray()) return;
    platform::PlistArray& entries = *it->second.asArray();
    for (const auto& entry : entries) {
      if (!matchesDetailedType(entry, operationDetailedType)) continue;
      const platform::PlistValue match = entry;
      std::erase_if(entries, [&](const platform::PlistValue& other) { return sameEntry(other, match); });
      break;
    }
    if (entries.empty()) jobs.erase(it);
  });
}

}  // namespace velmor::daemon
