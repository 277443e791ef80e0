#include "daemon/engine/OpenOperationRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "daemon/engine/ConfiguredPath.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace open_record_detail {

constexpr const char* kPrefix = "Operation-";
constexpr const char* kSuffix = ".plist";

std::optional<std::string> textOf(const platform::PlistDict& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end() || !it->second.isString()) return std::nullopt;
  return it->second.stringValue();
}

std::optional<std::int64_t> numberOf(const platform::PlistDict& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end() || !it->second.isInteger()) return std::nullopt;
  return it->second.intValue();
}

// A count as written: a negative or missing one is 0.
std::uint64_t countOf(const platform::PlistDict& values, const char* key) {
  const auto number = numberOf(values, key);
  return number && *number > 0 ? static_cast<std::uint64_t>(*number) : 0;
}

std::optional<OpenOperationRecord::Progress> progressOf(const platform::PlistDict& values) {
  const auto found = values.find("progress");
  const platform::PlistDict* dict = found == values.end() ? nullptr : found->second.asDict();
  if (!dict) return std::nullopt;
  OpenOperationRecord::Progress progress;
  progress.considered = countOf(*dict, "considered");
  progress.backedUp = countOf(*dict, "backedUp");
  progress.backedUpBytes = countOf(*dict, "backedUpBytes");
  progress.inSync = countOf(*dict, "inSync");
  progress.failed = countOf(*dict, "failed");
  if (const auto at = dict->find("at"); at != dict->end() && at->second.asDate()) progress.at = at->second.asDate()->time;
  if (const auto outputs = dict->find("outputLines"); outputs != dict->end() && outputs->second.asDict()) {
    for (const auto& [path, lines] : *outputs->second.asDict())
      if (lines.isInteger() && lines.intValue() > 0) progress.outputLines[path] = static_cast<std::uint64_t>(lines.intValue());
  }
  return progress;
}

// The folder, root's own and closed to others; made when missing.
bool ownFolder(const std::string& folder, bool make) {
  if (make) {
    std::error_code ec;
    std::filesystem::create_directories(platform::Paths::parent(folder), ec);
    ::mkdir(folder.c_str(), 0700);
  }
  const platform::SecureFile::Fd fd = platform::SecureFile::openFolder(folder);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 077) != 0) return ::fchmod(fd.get(), 0700) == 0;
  return true;
}

std::string uniqueName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return platform::format("%@%@-%@%@", kPrefix, std::to_string(::getpid()), std::to_string(random()), kSuffix);
}

}  // namespace open_record_detail

namespace record_files = open_record_detail;

platform::PlistDict OpenOperationRecord::toPlist() const {
  platform::PlistDict values{{"account", account},
                             {"profile", profile},
                             {"operationType", operationType},
                             {"operationDetailedType", operationDetailedType},
                             {"operationStartType", operationStartType},
                             {"startTime", startTime},
                             {"operationDetailName", operationDetailName},
                             {"operationTypeName", operationTypeName},
                             {"opName", opName},
                             {"opLocation", opLocation},
                             {"locationType", locationType},
                             {"label", label},
                             {"opCode", opCode},
                             {"version", version},
                             {"releaseDate", releaseDate},
                             {"computerName", computerName},
                             {"serverType", static_cast<std::int64_t>(serverType)}};
  if (ended) values["ended"] = true;
  if (progress) {
    platform::PlistDict outputs;
    for (const auto& [path, lines] : progress->outputLines) outputs[path] = static_cast<std::int64_t>(lines);
    values["progress"] = platform::PlistDict{{"considered", static_cast<std::int64_t>(progress->considered)},
                                             {"backedUp", static_cast<std::int64_t>(progress->backedUp)},
                                             {"backedUpBytes", static_cast<std::int64_t>(progress->backedUpBytes)},
                                             {"inSync", static_cast<std::int64_t>(progress->inSync)},
                                             {"failed", static_cast<std::int64_t>(progress->failed)},
                                             {"outputLines", std::move(outputs)},
                                             {"at", platform::PlistDate{progress->at}}};
  }
  if (detailsLog) values["detailsLog"] = *detailsLog;
  if (sessionReport) values["sessionReport"] = *sessionReport;
  return values;
}

std::optional<OpenOperationRecord> OpenOperationRecord::fromPlist(const platform::PlistDict& values) {
  OpenOperationRecord record;
  const std::pair<const char*, std::string*> texts[] = {
      {"account", &record.account},         {"profile", &record.profile},
      {"startTime", &record.startTime},     {"operationDetailName", &record.operationDetailName},
      {"operationTypeName", &record.operationTypeName}, {"opName", &record.opName},
      {"opLocation", &record.opLocation},   {"locationType", &record.locationType},
      {"label", &record.label},             {"version", &record.version},
      {"releaseDate", &record.releaseDate}, {"computerName", &record.computerName}};
  for (const auto& [key, field] : texts) {
    auto text = record_files::textOf(values, key);
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }
  const std::pair<const char*, std::int64_t*> numbers[] = {{"operationType", &record.operationType},
                                                           {"operationDetailedType", &record.operationDetailedType},
                                                           {"operationStartType", &record.operationStartType},
                                                           {"opCode", &record.opCode}};
  for (const auto& [key, field] : numbers) {
    const auto number = record_files::numberOf(values, key);
    if (!number) return std::nullopt;
    *field = *number;
  }
  const auto serverType = record_files::numberOf(values, "serverType");
  if (!serverType) return std::nullopt;
  record.serverType = static_cast<std::int32_t>(*serverType);
  const auto ended = values.find("ended");
  record.ended = ended != values.end() && ended->second.isBool() && ended->second.boolValue();
  record.detailsLog = record_files::textOf(values, "detailsLog");
  record.progress = record_files::progressOf(values);
  record.sessionReport = record_files::textOf(values, "sessionReport");
  return record;
}

std::optional<std::string> OpenOperationRecord::folder() { return ConfiguredPath::forKey("OpenOperationsFolder"); }

std::optional<std::string> OpenOperationRecord::write(const OpenOperationRecord& record) {
  const auto where = folder();
  if (!where || !record_files::ownFolder(*where, true)) return std::nullopt;
  const std::string path = platform::Paths::join(*where, record_files::uniqueName());
  if (!replace(path, record)) return std::nullopt;
  return path;
}

bool OpenOperationRecord::replace(const std::string& path, const OpenOperationRecord& record) {
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(record.toPlist()));
  return !xml.empty() && platform::SecureFile::writeAtomically(path, xml, 0600).ok();
}

void OpenOperationRecord::remove(const std::string& path) { platform::SecureFile::remove(path); }

std::vector<std::pair<std::string, std::optional<OpenOperationRecord>>> OpenOperationRecord::readAll() {
  std::vector<std::pair<std::string, std::optional<OpenOperationRecord>>> records;
  const auto where = folder();
  if (!where || !record_files::ownFolder(*where, false)) return records;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*where, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    std::optional<OpenOperationRecord> record;
    const platform::PlistFile file = platform::PropertyList::load(path);
    if (file.value && file.value->isDict()) record = fromPlist(*file.value->asDict());
    records.emplace_back(path, std::move(record));
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return records;
}

}  // namespace velmor::daemon
