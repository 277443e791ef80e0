#include "daemon/remote/ComputerName.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/Format.h"

namespace velmor::daemon {

bool ComputerName::isValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string ComputerName::mpcName(const std::string& account) const {
  if (const auto path = ConsoleStoreFiles::machinePath("MultiplePCStateFilePath"))
    if (const auto state = ConsoleStoreFiles::readMachine(*path))
      if (const auto entry = state->find(account); entry != state->end())
        if (const auto* name = entry->second.find("MultipleMacFolderName"); name && name->asString())
          return *name->asString();
  return velmor::DKUtility::machineName();
}

bool ComputerName::updateMPClient(const std::string& name, const std::string& userName) {
  if (!isValidName(name) || !velmor::isValidAccountName(userName)) {
    DaemonTrace::remote(platform::format("Refused computer name from the console for user %@: not one folder name",
                                         userName));
    return false;
  }
  const auto path = ConsoleStoreFiles::machinePath("MultiplePCStateFilePath");
  if (!path) return false;
  bool stored = false;
  const bool written = ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& state) {
    platform::PlistDict entry;
    if (const auto it = state.find(userName); it != state.end() && it->second.asDict()) entry = *it->second.asDict();
    if (const auto* old = platform::PlistValue(entry).find("MultipleMacFolderName"); old && old->asString() &&
                                                                                     *old->asString() == name)
      return;
    entry["EnableMultipleMacBackupKey"] = "1";
    entry["MultipleMacFolderName"] = name;
    state[userName] = entry;
    stored = true;
  });
  return written && stored;
}

}  // namespace velmor::daemon
