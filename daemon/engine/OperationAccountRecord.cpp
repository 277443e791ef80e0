#include "daemon/engine/OperationAccountRecord.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace account_record_detail {

const platform::PlistValue* member(const platform::PlistDict& dict, const char* key) {
  const auto found = dict.find(key);
  return found == dict.end() ? nullptr : &found->second;
}

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const platform::PlistValue* value = member(dict, key);
  return value ? value->stringValue() : std::string();
}

std::string unscrambled(const platform::PlistDict& dict, const char* key) {
  return decryptedString(textOf(dict, key));
}

}  // namespace account_record_detail

bool OperationAccountRecord::setUserDataWithUserName(VelmorUserData& record, const OperationProfile& profile,
                                                     std::string_view userName,
                                                     std::string_view storageServerPort) {
  if (!isValidAccountName(userName)) return false;
  const auto path = ConfiguredPath::forKey("LoginDetailsFilePath", {profile.home, userName});
  if (!path) return false;
  const auto details = ProfileFileReader::readDictionary(profile, *path);
  if (!details) return false;
  fillFromLoginDetails(record, *details, storageServerPort, profile);
  applyKeychainSecrets(record, profile, userName);
  setMpcName(record);
  setServerRootAndDeviceID(record);
  return true;
}

void OperationAccountRecord::applyKeychainSecrets(VelmorUserData& record, const OperationProfile& profile,
                                                  std::string_view account) {
  const std::string home = profile.home;
  const LoginSecrets secrets(
      std::make_shared<const platform::Keychain>([home](std::string_view) { return std::optional<std::string>(home); }));
  if (auto encoded = secrets.secret(profile.name, account, "EPassword")) record.setEncodedPwd(*encoded);
  if (auto key = secrets.secret(profile.name, account, "encpvtkey")) record.setEncodedPrivKey(*key);
  if (auto key = secrets.secret(profile.name, account, "pvtkey")) record.setPrivateKey(*key);
  // A storage-service record keeps its password in the stored form; an older account's is clear.
  if (!record.isZTSUser()) {
    if (auto password = secrets.secret(profile.name, account, "Password")) {
      record.setPassword(*password);
      record.setLoggedPassword(*password);
    }
  }
}

void OperationAccountRecord::fillFromLoginDetails(VelmorUserData& record, const platform::PlistDict& details,
                                                  std::string_view storageServerPort, const OperationProfile& profile) {
  using namespace account_record_detail;
  const platform::PlistValue* isZTS = member(details, "isZTS");
  const bool storageService = isZTS && isZTS->boolValue();
  record.setIsZTSUser(storageService);
  const std::string userName = textOf(details, storageService ? "Username" : "VelmorUsername");
  record.setUserName(userName);

  if (storageService) {
    // Kept as stored; the code that hands it to the utility turns it back.
    record.setPassword(member(details, "Password") ? textOf(details, "Password")
                                                   : unscrambled(details, "VelmorPassword"));
  } else {
    record.setPassword(unscrambled(details, "Password"));
    record.setLoggedUserName(textOf(details, "Username"));
    record.setLoggedPassword(unscrambled(details, "Password"));
  }
  if (member(details, "EPassword")) {
    record.setEncodedPwd(unscrambled(details, "EPassword"));
  } else if (member(details, "VelmorPassword")) {
    record.setEncodedPwd(unscrambled(details, "Password"));
  }
  if (member(details, "encpvtkey")) {
    record.setEncodedPrivKey(unscrambled(details, "encpvtkey"));
  } else {
    const std::string keyOwner = textOf(details, storageService ? "Username" : "VelmorUsername");
    if (MachineAccounts::shared().mayChangeMachineState({profile.name, profile.uid}, keyOwner))
      record.setEncodedPrivKey(DKUtility::privateKeyEncodedStringForUser(keyOwner).value_or(""));
  }
  record.setPort(platform::format("--port=%@", std::string(storageServerPort)));
  record.setIsDefaultKeyAccount(textOf(details, "EncType") == "DEFAULT");
  record.setServerType(isZTS && !isZTS->boolValue() ? 3 : 0);
  if (member(details, "pvtkey")) record.setPrivateKey(textOf(details, "pvtkey"));
  record.setZTSServerIP(textOf(details, "serverName"));
  const bool unpaidSpecial = textOf(details, "Plan") == "Unpaid" && !textOf(details, "planspecial").empty();
  record.setIsSubAccount(member(details, "ParentAccount") != nullptr || unpaidSpecial);
}

void OperationAccountRecord::setMpcName(VelmorUserData& record) {
  std::string name;
  const std::string user = record.userName();
  if (const auto path = ConfiguredPath::forKey("MultiplePCStateFilePath")) {
    if (const auto table = platform::PropertyList::readDictionary(*path)) {
      if (const auto entry = table->find(user); entry != table->end()) {
        if (const platform::PlistValue* folder = entry->second.find("MultipleMacFolderName"))
          name = folder->stringValue();
      }
    }
  }
  // An empty entry names no folder: the computer's name serves as for a missing one.
  record.setMpcName(name.empty() ? DKUtility::machineName() : name);
}

void OperationAccountRecord::setServerRootAndDeviceID(VelmorUserData& record) {
  using namespace account_record_detail;
  const std::string user = record.userName();
  if (!isValidAccountName(user)) return;
  const auto path = ConfiguredPath::forKey("DeviceInfoPath", {user});
  if (!path) return;
  const auto info = platform::PropertyList::readDictionary(*path);
  if (!info) return;
  record.setServerRoot(textOf(*info, "server_root"));
  record.setDeviceID(textOf(*info, "device_id"));
}

bool OperationAccountRecord::hasValidNames(const VelmorUserData& record, std::int64_t operationType) {
  if (!isValidAccountName(record.userName())) return false;
  const std::string mpcName = record.mpcName();
  const bool mayLackFolderName = operationType == CoreOperationRequest::kOnlineRestore;
  if (!(mpcName.empty() && mayLackFolderName) && !isSinglePathComponent(mpcName)) return false;
  const std::string deviceID = record.deviceID();
  return deviceID.empty() || isSinglePathComponent(deviceID);
}

}  // namespace velmor::daemon
