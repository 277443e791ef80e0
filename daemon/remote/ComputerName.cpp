#include "daemon/remote/ComputerName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/NickUpdateArguments.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {
namespace computer_name_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end()) return {};
  if (const auto* text = it->second.asString()) return *text;
  if (it->second.isInteger()) return std::to_string(it->second.intValue());
  return {};
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace computer_name_detail

namespace cnd = computer_name_detail;

bool ComputerName::isValidName(const std::string& name) {
  return platform::Paths::isSingleComponent(name);
}

std::string ComputerName::mpcName(const std::string& account) {
  if (const auto path = ConsoleStoreFiles::machinePath("MultiplePCStateFilePath"))
    if (const auto state = ConsoleStoreFiles::readMachine(*path))
      if (const auto entry = state->find(account); entry != state->end())
        if (const auto* name = entry->second.find("MultipleMacFolderName"); name && name->asString())
          return *name->asString();
  return velmor::DKUtility::machineName();
}

bool ComputerName::updateMPClient(const std::string& name, const std::string& userName) {
  if (!isValidName(name) || !velmor::isValidAccountName(userName)) {
    DaemonTrace::remote(platform::format(
        "Refused computer name from the console for user %@: not one folder name", userName));
    return false;
  }
  const auto path = ConsoleStoreFiles::machinePath("MultiplePCStateFilePath");
  if (!path) return false;
  bool stored = false;
  const bool written = ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& state) {
    platform::PlistDict entry;
    if (const auto it = state.find(userName); it != state.end() && it->second.asDict())
      entry = *it->second.asDict();
    if (const auto old = entry.find("MultipleMacFolderName");
        old != entry.end() && old->second.asString() && *old->second.asString() == name)
      return;
    entry["EnableMultipleMacBackupKey"] = "1";
    entry["MultipleMacFolderName"] = name;
    state[userName] = entry;
    stored = true;
  });
  return written && stored;
}

std::optional<std::vector<std::string>> ComputerName::createNickUpdateArgumentsForUser(
    const std::string& userName, const std::string& profileName, const std::string& nickName,
    const std::string& passwordFile, const std::string& keyFile) const {
  const auto profile = host_.profileFor(profileName);
  const auto path =
      profile ? ConsoleStoreFiles::homePath("LoginDetailsFilePath", *profile, userName) : std::nullopt;
  const auto details = path ? ConsoleStoreFiles::readHome(*profile, *path) : std::nullopt;
  if (!details) return std::nullopt;
  const auto devicePath = ConsoleStoreFiles::machinePath("DeviceInfoPath", userName);
  const auto device = devicePath ? ConsoleStoreFiles::readMachine(*devicePath) : std::nullopt;
  const std::string deviceId = device ? cnd::textOf(*device, "device_id") : std::string();
  if (deviceId.empty()) return std::nullopt;
  const auto proxy =
      velmor::ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting"));
  const velmor::NickUpdateArguments system = velmor::NickUpdateArguments::current();
  return std::vector<std::string>{
      "--nick-update",
      "--xml-output",
      "--encode",
      platform::format("--password-file=%@", passwordFile),
      platform::format("--pvt-key=%@", keyFile),
      platform::format("--nick-name=%@", nickName),
      system.os,
      system.location,
      platform::format("--device-id=%@", deviceId),
      platform::format("--port=%@", host_.getZTSSrvPort(profileName)),
      platform::format("%@@%@::home", cnd::lower(cnd::textOf(*details, "Username")),
                       cnd::textOf(*details, "serverName")),
      proxy.proxyArgument()};
}

void ComputerName::invokeMPCNameUpdateCommand(const std::string& name, const std::string& userName,
                                              const std::string& profileName) {
  if (!isValidName(name) || !velmor::isValidAccountName(userName)) return;
  const auto profile = host_.profileFor(profileName);
  const auto program = platform::Bundle::main().localizedValue("ExecuterPathDedupZTS");
  const auto folder = ConfiguredPath::forKey("RootUserFolder", {userName});
  const auto loginPath =
      profile ? ConsoleStoreFiles::homePath("LoginDetailsFilePath", *profile, userName) : std::nullopt;
  const auto details = loginPath ? ConsoleStoreFiles::readHome(*profile, *loginPath) : std::nullopt;
  if (!profile || !program || program->empty() || !folder || !details) {
    DaemonTrace::remote(platform::format("Update mpc name error :===%@", std::string("no login details")));
    return;
  }
  // The run's folder in root's folder of the account, the profile's user's alone.
  const std::string work = *folder + "/Operation/NickUpdate-" + profileName;
  std::error_code made;
  std::filesystem::create_directories(work, made);
  if (made || (::geteuid() == 0 && ::chown(work.c_str(), profile->uid, profile->gid) != 0) ||
      ::chmod(work.c_str(), 0700) != 0) {
    DaemonTrace::remote(platform::format("Update mpc name error :===%@", "no work folder " + work));
    return;
  }
  // The folder goes when the run is over, after the secrets in it (only when nothing else was left there).
  struct RemovedWhenDone {
    std::string path;
    ~RemovedWhenDone() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removed{work};
  // The keychain item of the profile's user first; the older scrambled form only without one.
  const std::string home = profile->home;
  const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
  std::optional<std::string> password =
      keychain.password(profileName, velmor::kAccountPasswordService, userName);
  if (!password && details->count("EPassword"))
    password = velmor::decryptedString(cnd::textOf(*details, "EPassword"));
  const std::string keyUser = cnd::textOf(*details, "Username");
  const auto key = velmor::DKUtility::privateKeyEncodedStringForUser(keyUser.empty() ? userName : keyUser);

  velmor::UtilitySecretFiles secrets(work, platform::SecureFile::Owner{profile->uid, profile->gid});
  std::string error;
  const auto passwordFile = secrets.write("password", password.value_or(""), error);
  const auto keyFile = secrets.write("pvtkey", key.value_or(""), error);
  if (!passwordFile || !keyFile) {
    DaemonTrace::remote(platform::format("Update mpc name error :===%@", error));
    return;
  }
  const auto arguments =
      createNickUpdateArgumentsForUser(userName, profileName, name, *passwordFile, *keyFile);
  if (!arguments) {
    DaemonTrace::remote(platform::format("Update mpc name error :===%@", std::string("no device id")));
    return;
  }
  velmor::VDCommandExcecuter command;
  command.setCommandString(*program);
  command.setCommandArguments(*arguments);
  command.shouldShowprogress(false);
  const auto proxy =
      velmor::ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting"));
  command.setEnvironment(proxy.proxyEnvironmentFor(profileName));
  if (profile->uid != ::geteuid()) command.setUser(profileName);
  std::optional<std::string> errorText;
  pid_t pid = 0;
  const auto output = command.excecute(errorText, pid);
  if (errorText && !errorText->empty()) {
    DaemonTrace::remote(platform::format("Update mpc name error :===%@", errorText->substr(0, 512)));
  } else if (output) {
    DaemonTrace::remote("MPC name updated successfully");
  }
}

}  // namespace velmor::daemon
