// Fills an operation's account record (VelmorUserData) from the profile's login details, the machine's
// computer-folder table and the account's device information, and checks the names in it that later become
// parts of paths and of the remote target. The scrambled secrets of the details are read for compatibility
// only: they stay in the record in memory and are never written or logged here. Stateless; safe to call
// from any thread.
#pragma once

#include <string_view>

#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class OperationAccountRecord {
 public:
  // The failure an operation reports when the record has no usable names.
  static constexpr const char* kInvalidAccountDetails = "Reason: Invalid account details.";

  // Reads the login details of account userName in the profile (configuration key "LoginDetailsFilePath"
  // with the profile's home folder and the account) and fills the record from them, then its computer
  // folder name and device information. The storage-server port comes from the registry. False, with the
  // record untouched, when the account name is invalid or the details are missing, refused (a link, another
  // owner) or damaged.
  static bool setUserDataWithUserName(VelmorUserData& record, const OperationProfile& profile,
                                      std::string_view userName, std::string_view storageServerPort);

  // The secrets of the profile user's keychain items for the account, over what the login details' older
  // scrambled values gave.
  static void applyKeychainSecrets(VelmorUserData& record, const OperationProfile& profile,
                                   std::string_view account);
  // The fields the login details give (no files read apart from the account's stored private key). The
  // account's machine-wide private key stands in for a key the details lack only for a profile that may
  // speak for the account's machine-wide state (MachineAccounts): never for another user's profile whose
  // own details merely name the account.
  static void fillFromLoginDetails(VelmorUserData& record, const platform::PlistDict& details,
                                   std::string_view storageServerPort, const OperationProfile& profile);
  // The computer folder name: "MultipleMacFolderName" of the record's account in the table of
  // "MultiplePCStateFilePath", else the computer's name.
  static void setMpcName(VelmorUserData& record);
  // "server_root" and "device_id" of the account's file at "DeviceInfoPath", when it exists.
  static void setServerRootAndDeviceID(VelmorUserData& record);

  // Whether the record's names may reach paths: a valid account name; a computer folder name that is one
  // path component (an online restore may have none: it then uses the account name); a device id that is
  // empty or one path component.
  static bool hasValidNames(const VelmorUserData& record, std::int64_t operationType);
};

}  // namespace velmor::daemon
