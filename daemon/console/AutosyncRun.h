// A whole automatic-sync run of one account after a scheduled backup: the pass over the record database,
// then either the deletion through the delete scripts of the account's web server (only deletions the
// replies confirm are logged and dropped from the records, through a change file merged at once) or, above
// the percentage limit, a skip that lists the chosen files. The run's session text goes to a file of the
// "Archive Cleanup" folder of the profile's session logs. Storage-service accounts have their records dated
// by the cleaning pass; their deletion through the storage utility is not part of this class yet.
// One object per daemon; run() on the record-database update's thread, one run at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http/HttpRequest.h"
#include "daemon/console/AutosyncPass.h"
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
  };

  struct Result {
    AutosyncPassOutcome pass;
    std::vector<std::string> deleted;  // server paths confirmed gone
    std::string status;                // "Success" or "Failure"; empty when nothing was chosen
    std::optional<std::string> sessionFile;
    std::string sessionText;
  };

  explicit AutosyncRun(Services services);

  Result run(const Account& account) const;

  // The machine folder of the run: "MultiplePCName" while "ISMultiplePCEnabled" is on, else the state's.
  static std::string machineFolder(const platform::PlistDict& details, const std::string& stateMachineFolder);
  // The record path of a server path a delete script reports ("//" in front allowed).
  static std::string recordPathOfReply(const std::string& reported);

 private:
  void deleteThroughScripts(const Account& account, const std::vector<std::string>& paths,
                            Result& result) const;
  void trace(const std::string& line) const;

  Services services_;
};

}  // namespace velmor::daemon
