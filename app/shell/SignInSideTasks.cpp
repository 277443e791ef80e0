/*
 * Keeps small sign-in states in property list files and builds the form text of the machine
 * report. Each file method reads the whole dictionary, changes one entry and writes it back,
 * except the default size, which replaces its file.
 */
#include "app/shell/SignInSideTasks.h"

#include <cctype>
#include <filesystem>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

using platform::PlistDict;
using platform::PlistValue;
using platform::PropertyList;

void SignInSideTasks::initialiseWebManagement(const std::string& path, const std::string& pendingPath,
                                              const std::string& user) {
  if (auto states = PropertyList::readDictionary(path)) {
    auto it = states->find(user);
    // This case returns early, so the pending file is left as it is.
    if (it != states->end() && it->second.stringValue() == "2") {
      it->second = PlistValue("3");
      PropertyList::writeFile(path, PlistValue(std::move(*states)));
      return;
    }
  }
  // erase gives the number of entries removed, so the file is rewritten only when the user was in
  // it.
  if (auto pending = PropertyList::readDictionary(pendingPath); pending && pending->erase(user))
    PropertyList::writeFile(pendingPath, PlistValue(std::move(*pending)));
}

bool SignInSideTasks::writeWebManagementState(const std::string& path, const std::string& user,
                                              bool enabled) {
  PlistDict states = PropertyList::readDictionary(path).value_or(PlistDict{});
  if (enabled)
    states[user] = PlistValue("1");
  else
    states.erase(user);
  return PropertyList::writeFile(path, PlistValue(std::move(states)));
}

bool SignInSideTasks::writeDefaultDBSizeInPlist(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // The check looks at what is left on disk instead of at the removal's error, so a file that was
  // missing from the start is no obstacle.
  if (std::filesystem::exists(path, ec)) return false;
  return PropertyList::writeFile(path, PlistValue(PlistDict{{"defaultDBSize", "5000000000.00"}}));
}

bool SignInSideTasks::shouldUpdateMachineDetails(const std::string& path,
                                                 std::chrono::system_clock::time_point now) {
  auto file = PropertyList::readDictionary(path);
  if (!file) return false;
  auto it = file->find("AppInstalledTime");
  if (it == file->end() || !it->second.asDate()) return false;
  // Whole calendar days, counted between the two dates' midnights.
  using days = std::chrono::days;
  // Both times are cut to midnight UTC, so the hour does not matter: from 1 March 23:50 to 31
  // March 00:10 counts as 30 days. A stored date in the future gives a negative count and false.
  const auto from = std::chrono::floor<days>(it->second.asDate()->time);
  const auto to = std::chrono::floor<days>(now);
  if ((to - from).count() < 30) return false;
  (*file)["AppInstalledTime"] = PlistValue(platform::PlistDate{now});
  PropertyList::writeFile(path, PlistValue(std::move(*file)));
  return true;
}

bool SignInSideTasks::shouldEnableSSL(const std::string& daemonPreferences) {
  const auto preferences = PropertyList::readDictionary(daemonPreferences);
  if (!preferences) return true;
  const auto it = preferences->find("SKeyL");
  return it == preferences->end() || it->second.boolValue(true);
}

std::string SignInSideTasks::percentEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would make c >> 4 a negative index. Text is encoded
  // byte by byte, so "&" (0x26) becomes "%26" and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string SignInSideTasks::formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even an empty name and value add "=", so the body is empty only before the first field.
    if (!body.empty()) body += '&';
    body += percentEncoded(name) + "=" + percentEncoded(value);
  }
  return body;
}

}  // namespace velmor::app
