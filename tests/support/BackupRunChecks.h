// What the end-to-end tests of backups cut short (a kill, the service's stop) look at: a bounded wait, the
// records of a profile's day log indexes, the storage-utility stand-in's runs still running, and the start
// of an interactive online backup. Header-only; stateless.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "tests/support/TempDir.h"

namespace testsupport {

// Polls for a condition with a generous deadline (a bound against a hanging test, not a measure of speed).
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The records of the day log indexes in the folder (the profile's "SessionLogs/LOGXML"), each as element
// name -> text.
inline std::vector<std::map<std::string, std::string>> logIndexRecords(const std::string& folder) {
  std::vector<std::map<std::string, std::string>> records;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".xml") continue;
    pugi::xml_document document;
    if (!document.load_file(entry.path().c_str())) continue;
    for (const pugi::xml_node record : document.child("records").children("record")) {
      std::map<std::string, std::string> fields;
      for (const pugi::xml_node field : record.children()) fields[field.name()] = field.child_value();
      records.push_back(std::move(fields));
    }
  }
  return records;
}

// The runs of the program that run now (not ended ones) with this stand-in server in their environment.
inline std::set<pid_t> runningStandIns(const std::string& program, const std::string& server) {
  namespace fs = std::filesystem;
  std::set<pid_t> found;
  const std::string executable = fs::weakly_canonical(program).string();
  const std::string marker = "VELMOR_STANDIN_SERVER=" + server + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error).string() != executable) continue;
    const std::string stat = TempDir::read(entry.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;  // ended, not yet reaped
    if (TempDir::read(entry.path().string() + "/environ").find(marker) != std::string::npos)
      found.insert(std::stoi(name));
  }
  return found;
}

// The "clientCoreOperation" data of an interactive online backup of the account "acct" for the profile.
inline nlohmann::json onlineBackupStart(const std::string& profile) {
  return {{"userName", "acct"},  {"profileName", profile}, {"operationType", 0}, {"operationDetailedType", 0},
          {"operationStartType", 0}, {"serverType", 0},      {"actionType", 0}};
}

}  // namespace testsupport
