// The computer's name on the web console per account (the multiple-computer state file, machine-wide) and,
// for dedup accounts, the storage utility's nick update that tells the storage service the new name. The
// name becomes a folder of the account's server paths, so only one path component is accepted. Safe to
// call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/ConsoleStoreHost.h"

namespace velmor::daemon {

class ComputerName {
 public:
  // Requires: host outlives this object.
  explicit ComputerName(ConsoleStoreHost& host) : host_(host) {}

  // One path component: not empty, no "/", no NUL, not "." or "..".
  static bool isValidName(const std::string& name);

  // The account's name: its entry's "MultipleMacFolderName", else the machine's name.
  static std::string mpcName(const std::string& account);
  // true when the name was stored; false when it already was the stored one or is refused.
  bool updateMPClient(const std::string& name, const std::string& userName);

  // Runs the storage utility's nick update for the account as the profile's user and traces the outcome.
  // The secrets reach it as paths of 0600 files that are gone when the run ends; without login details or
  // a device id nothing runs. Blocks for the whole run.
  void invokeMPCNameUpdateCommand(const std::string& name, const std::string& userName,
                                  const std::string& profileName);
  // The twelve arguments, the secrets named by the given files; nullopt without login details or device id.
  std::optional<std::vector<std::string>> createNickUpdateArgumentsForUser(const std::string& userName,
                                                                           const std::string& profileName,
                                                                           const std::string& nickName,
                                                                           const std::string& passwordFile,
                                                                           const std::string& keyFile) const;

 private:
  ConsoleStoreHost& host_;
};

}  // namespace velmor::daemon
