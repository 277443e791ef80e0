#include "daemon/core/LastFileIndex.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <pugixml.hpp>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/DaemonUpkeep.h"
#include "daemon/core/DeviceRecords.h"
#include "daemon/core/UserDS.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Bundle.h"
#include "platform/Keychain.h"

namespace velmor::daemon {

namespace last_file_index_detail {

std::string textOf(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  return found == details.end() ? std::string() : found->second.stringValue();
}

}  // namespace last_file_index_detail

LastFileIndex::LastFileIndex(Environment environment) : environment_(std::move(environment)) {}

LastFileIndex::Environment LastFileIndex::environmentFor(UserDS& registry, DaemonUpkeep& upkeep,
                                                        DeviceRecords& devices) {
  Environment environment;
  environment.typeOfUser = [&registry](std::string_view account) { return registry.typeOfUser(account); };
  environment.storagePort = [&registry](std::string_view profile) { return registry.getZTSSrvPort(profile); };
  environment.privateKeyValueForUser = [&upkeep](std::string_view account) {
    return upkeep.privateKeyValueForUser(account);
  };
  environment.deviceId = [&devices](std::string_view account) {
    devices.fetchDeviceIdAndServerRoot(account);
    return devices.userDeviceId();
  };
  environment.workFolder = [](std::string_view account) { return ConfiguredPath::forKey("RootUserFolder", {account}); };
  return environment;
}

std::vector<std::string> LastFileIndex::arguments(std::string_view deviceId, std::string_view port,
                                                  std::string_view passwordFile, std::string_view keyFile,
                                                  std::string_view target) {
  return {"--xml-output",
          "--fileindex-last",
          "--device-id=" + std::string(deviceId),
          "--encode",
          "--port=" + std::string(port),
          "--password-file=" + std::string(passwordFile),
          "--pvt-key=" + std::string(keyFile),
          std::string(target)};
}

std::optional<std::string> LastFileIndex::indexFromOutput(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string line(output.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == "connection established") continue;
    // Only this line decides.
    pugi::xml_document document;
    if (!document.load_buffer(line.data(), line.size())) return std::nullopt;
    const pugi::xml_attribute index = document.first_child().attribute("index");
    if (!index) return std::nullopt;
    return std::string(index.value());
  }
  return std::nullopt;
}

bool LastFileIndex::getLastIndexAndUpdate(std::string_view account, std::string_view profileName) {
  using last_file_index_detail::textOf;
  if (!isValidAccountName(account)) return false;
  const auto profile = OperationProfile::forName(profileName);
  if (!profile) return false;
  const auto loginPath = ConfiguredPath::forKey("LoginDetailsFilePath", {profile->home, account});
  const auto details = loginPath ? ProfileFileReader::readDictionary(*profile, *loginPath) : std::nullopt;
  if (!details) return false;

  // The keychain item of the profile's user first; the older scrambled forms only without one.
  const std::string home = profile->home;
  const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
  std::optional<std::string> password = keychain.password(profile->name, kAccountPasswordService, account);
  if (!password && details->count("EPassword")) password = decryptedString(textOf(*details, "EPassword"));
  const std::string userName = textOf(*details, "Username");
  std::optional<std::string> key;
  if (details->count("encpvtkey"))
    key = decryptedString(textOf(*details, "encpvtkey"));
  else if (environment_.privateKeyValueForUser)
    key = environment_.privateKeyValueForUser(userName.empty() ? account : userName);
  std::string port = environment_.storagePort ? environment_.storagePort(profile->name) : std::string();
  if (port.empty()) port = "443";
  std::string lower = userName.empty() ? std::string(account) : userName;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string target = lower + "@" + textOf(*details, "serverName") + "::home/";

  const auto deviceId = environment_.deviceId ? environment_.deviceId(account) : std::nullopt;
  if (!deviceId || deviceId->empty()) return false;
  const int type = environment_.typeOfUser ? environment_.typeOfUser(account) : 0;
  const auto program =
      platform::Bundle::main().localizedValue(type == 1 || type == 2 ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
  const auto folder = environment_.workFolder ? environment_.workFolder(account) : std::nullopt;
  if (!program || program->empty() || !folder) return false;

  // The run's folder in root's folder of the account, the profile's user's alone.
  const std::string work = *folder + "/Operation/FileIndex-" + profile->name;
  std::error_code made;
  std::filesystem::create_directories(work, made);
  if (made || ::chown(work.c_str(), profile->uid, profile->gid) != 0 || ::chmod(work.c_str(), 0700) != 0) {
    DaemonTrace::daemon("The file index cannot be fetched: no work folder " + work);
    return false;
  }
  UtilitySecretFiles secrets(work, platform::SecureFile::Owner{profile->uid, profile->gid});
  std::string error;
  const auto passwordFile = secrets.write("password", password.value_or(""), error);
  const auto keyFile = secrets.write("key", key.value_or(""), error);
  if (!passwordFile || !keyFile) {
    DaemonTrace::daemon("The file index cannot be fetched: " + error);
    return false;
  }
  VDCommandExcecuter command;
  command.setCommandString(*program);
  command.setCommandArguments(arguments(*deviceId, port, *passwordFile, *keyFile, target));
  command.setUser(profile->name);
  std::optional<std::string> errorText;
  pid_t pid = 0;
  const auto output = command.excecute(errorText, pid);
  if (!output || output->empty() || (errorText && !errorText->empty())) return false;
  const auto index = indexFromOutput(*output);
  if (!index) return false;
  return DKUtility::setFileIndexForDedupUser(account, *index);
}

}  // namespace velmor::daemon
