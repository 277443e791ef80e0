// A whole automatic-sync run of one account after a scheduled backup: the pass over the record database,
// then either the deletion through the delete scripts of the account's web server (only deletions the
// replies confirm are logged and dropped from the records, through a change file merged at once) or, above
// the percentage limit, a skip that lists the chosen files. The run's session text goes to a file of the
// "Archive Cleanup" folder of the profile's session logs. Storage-service accounts have their records dated
// by the cleaning pass and their files deleted through one storage-utility run. What was deleted leaves
// the account's records (accounts of the older kind and the plain storage service) or the cleanup tables
// of its file database (deduplicating accounts and the plain storage service).
// One object per daemon; run() on the record-database update's thread, holding the process-wide cleanup
// lock for the whole run.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http/HttpRequest.h"
#include "daemon/console/AutosyncPass.h"
#include "daemon/console/CleanupLogIndex.h"
#include "daemon/console/StorageUtilityDeletion.h"
#include "platform/PlistValue.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class AutosyncRun {
 public:
  struct Services {
    AutosyncPass::Presence presence;
    AutosyncPass::Now now;
    // Sends one delete-script request; the reply body, or nullopt on failure.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    // The proxy gate in front of the delete scripts, whose requests carry the password; empty passes.
    std::function<bool()> domainIsValid;
    // The interface trace, told of a closed proxy gate; may be empty.
    std::function<void(const std::string&)> interfaceTrace;
    // A line of the daemon's session log, written out with what is pending when flush is set; may be empty.
    std::function<void(const std::string& line, bool flush)> sessionLog;
    // A line of the daemon's session log of interactive operations, written out at once; may be empty.
    std::function<void(const std::string& line)> interactiveSessionLog;
    // Deletes through the storage utility (storage-service accounts); empty: no such deletion here.
    std::function<StorageUtilityDeletion::Outcome(const std::vector<std::string>& paths)> storageDelete;
    // Removes deleted server paths from the cleanup tables of the account's file database.
    std::function<void(const std::vector<std::string>& deleted)> cleanupTableRemoval;
    // Uploads the run's record with the session logs; empty: no upload.
    // With the run's operation messages, which make the uploaded session log.
    std::function<void(const CleanupLogIndex::Entry& entry, const std::vector<std::string>& operationMessages,
                       std::chrono::system_clock::time_point end)>
        uploadLog;
    // Trims the daemon's oversized trace files before a run; may be empty.
    std::function<void()> trimTraces;
    // The daemon trace; may be empty.
    std::function<void(const std::string&)> trace;
  };

  struct Account {
    std::string name;
    platform::ProfileFiles::Profile profile;  // whose settings, backup set and session logs are read
    platform::PlistDict details;              // the account's record-database details
    std::optional<std::string> password;
    std::string recordFolder;  // the record-database folder; the database is <name>.dk in it
    // The machine folder named by the multiple-computer state for the account, when it is on.
    std::string stateMachineFolder;
    // The account type of the registry: 1 or 2 deduplicating, 3 the older kind, 0 the storage service.
    int type = 3;
    // Served by the older web hosts (AccountFacts::isW2Account): the delete scripts' short form.
    bool isW2Account = false;
  };

  struct Result {
    AutosyncPassOutcome pass;
    std::vector<std::string> deleted;  // server paths confirmed gone
    std::string status;                // "Success" or "Failure"; empty when nothing was chosen
    bool failed = false;               // the deletion reported an error or a refusal
    std::optional<std::string> sessionFile;
    std::string sessionText;
    // The lines of the session text that are operation messages: deletions and why deleting failed.
    std::vector<std::string> operationMessages;
    // The lines of the daemon's session log: deletions and refusals, in the order written.
    std::vector<std::string> sessionLogLines;
  };

  explicit AutosyncRun(Services services);

  Result run(const Account& account) const;

  // The machine folder of the run: "MultiplePCName" while "ISMultiplePCEnabled" is on, else the state's.
  static std::string machineFolder(const platform::PlistDict& details, const std::string& stateMachineFolder);
  // The record path of a server path a delete script reports ("//" in front allowed).
  static std::string recordPathOfReply(const std::string& reported);
  // Drops the records of deleted server paths from the account's record database in recordFolder through a
  // change file, merged at once; the paths recorded.
  static std::vector<std::string> recordDeletions(const std::string& recordFolder, const std::string& account,
                                                  const std::vector<std::string>& deleted, bool storageService,
                                                  const std::function<void(const std::string&)>& trace);

 private:
  // Each returns the server paths confirmed gone.
  std::vector<std::string> deleteThroughScripts(const Account& account, const std::vector<std::string>& paths,
                                                Result& result) const;
  std::vector<std::string> deleteThroughUtility(const std::vector<std::string>& paths, Result& result) const;
  void trace(const std::string& line) const;

  Services services_;
};

}  // namespace velmor::daemon
