// Deletion of server files of a storage-service account through one run of the storage utility with its
// delete option: the delete list (the paths, then the thumbnail names of the images) written whole, the
// password and private key handed over as paths of 0600 files that are removed on every way out, the
// proxy password in the child's environment. Both the output and the error text are read: output lines
// the utility reports as "deleted" and error lines saying the server no longer holds a path count as
// deleted; nothing else does. One object per run; runs on the caller's thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SecureFile.h"

namespace velmor::daemon {

class StorageUtilityDeletion {
 public:
  struct Account {
    std::string name;  // the account the utility signs in as (lower-cased in the remote)
    int type = 0;      // 1 or 2: a deduplicating server; anything else the plain storage service
    std::optional<std::string> server;
    std::optional<std::string> password;  // the encoded password the utility signs in with
    bool encoded = false;                 // the account's key file is stored in the utility's encoded form
    std::optional<std::string> privateKey;  // nullopt for an account on the default key
    std::string port;                       // the storage port, without "--port="
    std::string deviceId;                   // deduplicating servers only
    std::string workFolder;                 // where the delete list and the secret files go
    std::optional<platform::SecureFile::Owner> owner;  // the user the utility runs as (files given to it)
    std::optional<std::string> runAsUser;
    // The unlimited-plan cleanup's one form for every account type: the password always, the older module.
    bool unlimitedPlanForm = false;
  };

  // What the run hands the utility besides its arguments.
  struct Launch {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> user;
  };
  struct Texts {
    bool started = false;
    std::string output;
    std::optional<std::string> error;  // nullopt when the utility wrote no error text
  };
  using Runner = std::function<Texts(const Launch&)>;

  struct Services {
    Runner run;  // empty: the real utility through VDCommandExcecuter
    std::string proxyArgument;
    std::map<std::string, std::string> proxyEnvironment;
    std::function<void(const std::string&)> trace;
  };

  struct Outcome {
    bool ran = false;
    std::vector<std::string> deleted;  // server paths gone, each once, in the order reported
    std::optional<std::string> failure;  // the reason text when the run is to be reported as failed
    std::string endingStatus;            // the op value of the record that ended the reading of the output
  };

  explicit StorageUtilityDeletion(Services services);

  Outcome deleteFiles(const Account& account, const std::vector<std::string>& paths) const;
  // One of several numbered lists of a run: the names as given (thumbnail names already among them), in
  // the work folder's file listName.
  Outcome deleteList(const Account& account, const std::vector<std::string>& names,
                     const std::string& listName) const;

  // The argument vector; the secret and list files are given as paths.
  static std::vector<std::string> arguments(const Account& account, const std::string& passwordFile,
                                            const std::optional<std::string>& keyFile,
                                            const std::string& listFile, const std::string& proxyArgument);
  // "deleted" records of the output, read to the first record that is no deletion (the summary), whose op
  // value goes to endingStatus when given (empty when the output ended first).
  static std::vector<std::string> deletedInOutput(std::string_view output, std::string* endingStatus = nullptr);

  static constexpr const char* kListFileName = "DeleteFiles.txt";

 private:
  void trace(const std::string& line) const;
  Outcome run(const Account& account, const std::string& listText, const std::string& listName) const;

  Services services_;
};

}  // namespace velmor::daemon
