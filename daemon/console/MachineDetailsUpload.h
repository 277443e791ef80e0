// After every record-database update of an account the machine details (the bytes the record database
// counts for this computer's server folder, the last backup's time and file counts) go to the account's
// storage as "<name>.xml" under "/backup_restore_logs_do_not_delete/<name>", through the session-log
// upload. Every value in the XML is escaped. Nothing is uploaded while the internal-support marker exists.
// Runs on the record-database run's thread; one call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/OperationSessionLog.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class MachineDetailsUpload {
 public:
  // What the upload is given besides its files.
  struct UploadSettings {
    std::string userName, password, server, port, utilityPath, privateKeyPath;
    // The profile whose last-login details give the storage server's port.
    std::string profileName;
    bool isZTS = false;
    bool isDefaultKey = false;
  };
  using Uploader = std::function<void(const UploadSettings&, const velmor::SessionUploadDescription&)>;

  // What the daemon knows of the moment.
  struct Context {
    std::string consoleUser;
    std::string lastLoginAccount;  // "VelmorUsername" of the console user's last-login details
    std::string port;              // the storage utility's port argument
    std::string computerName;
  };

  // The default uploader hands the files to the shared session-log controller.
  explicit MachineDetailsUpload(Uploader uploader = {});

  // SystemInfoUpdate: builds, writes and (unless the marker exists) uploads the machine details of the
  // account, then gives the account's session-upload tree root's modes.
  void SystemInfoUpdate(std::string_view account, const Context& context);

  // The size in KiB of the record-database rows below the stored folder path, and their count.
  static double getRemoteFolderSizeFromLDB(std::string_view folderPath, std::int64_t* count, std::string_view account);
  // The machine-details document: the size text and last-backup text, and the counts present, in order.
  static std::string machineDetailsXml(std::string_view sizeText, std::string_view lastBackup,
                                       const platform::PlistDict& counts);
  // The record form of a server path (every "/" a "\", quotes doubled, one "\" in front, a third leading
  // "\" dropped); escapeBackslashes for storage-service accounts, whose "\" in names is stored as "!%".
  static std::string recordFormOfServerPath(std::string_view path, bool escapeBackslashes);
  // Makes the tree below folder readable and writable by root alone (folders 0700, files 0600), never
  // following a link.
  static void restrictTreeToRoot(const std::string& folder);

 private:
  Uploader uploader_;
};

}  // namespace velmor::daemon
