// The sign-in's work with the storage utility and the account's keys, for the main controller: the
// secrets encoded for the shared account record (each text once per sign-in), the keys and their
// checksums kept, and the two background tasks whose answers come back to the main queue: the server
// database's kind and the machine's details report. Main thread only; answers that arrive after this
// object has gone are dropped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/AccountKeyStore.h"
#include "app/shell/AccountRecord.h"
#include "app/shell/MachineDetailsReport.h"
#include "app/shell/StorageUtilityCommands.h"

namespace velmor::app {

class SignInKeyTasks {
 public:
  struct Context {
    // The signed-in account and the login screen's details of it; both outlive this object.
    const AccountRecord& account;
    std::function<const platform::PlistDict&()> userDetails;
    std::function<void(const std::string&)> trace;
    // The server database's kind is known (the shared account record holds it).
    std::function<void()> serverDatabaseKnown;
  };
  struct Files {
    std::string keyChecksum;    // file id 105 + "ENCL.chk"
    std::string accountFolder;  // file id 55
  };

  SignInKeyTasks(Context context, StorageUtilityCommands::Options utility,
                 std::shared_ptr<const LoginSecrets> secrets, std::string localUser);
  ~SignInKeyTasks();
  SignInKeyTasks(const SignInKeyTasks&) = delete;
  SignInKeyTasks& operator=(const SignInKeyTasks&) = delete;

  // The utility's settings from the resource: its program, work folder, prefix and time-out.
  static StorageUtilityCommands::Options utilityFromResource();

  void encodeSecrets();
  void setEncryptionDetails();
  void createCheckSums(const Files& files);
  void fetchServerDBType();
  void updateUserMachineDetails(const std::string& host, MachineDetailsReport::Details details,
                                const std::string& proxySettings);

 private:
  std::string encoded(const std::string& text);
  std::function<void(const std::string&)> traceFromAnyThread() const;

  Context context_;
  StorageUtilityCommands::Options utilityOptions_;
  StorageUtilityCommands utility_;
  AccountKeyStore keys_;
  std::map<std::string, std::string> encodings_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
