// The cleanup of an account on the unlimited plan with full access, every 48 hours: the records under the
// backup set whose files are gone from this machine are deleted on the server at once (no waiting days),
// then dropped from the record database; the run is logged to a session file of "Archive Cleanup", to the
// day's index (code 18) and to the uploaded cleanup log. A file counts as gone only when the presence
// test says so, and an entry of the backup set that is not present itself is not examined, so an unplugged
// drive or a permission error deletes nothing. Above a ceiling share of the examined records nothing is
// deleted. The run uses the account's own details and credentials and holds the process-wide cleanup
// lock; a run that finds it held ends at once. One object per run; runs on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/db/LocalPathPresence.h"
#include "daemon/console/CleanupLogIndex.h"
#include "daemon/console/StorageUtilityDeletion.h"
#include "common/http/HttpRequest.h"
#include "platform/PlistValue.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class UnlimitedPlanCleanup {
 public:
  static constexpr long long kDefaultCeilingPercent = 50;

  struct Services {
    std::function<LocalPathPresence::State(std::string_view path)> presence;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    // The proxy gate in front of the delete scripts, whose requests carry the password; empty passes.
    std::function<bool()> domainIsValid;
    // The interface trace, told of a closed proxy gate; may be empty.
    std::function<void(const std::string&)> interfaceTrace;
    std::function<StorageUtilityDeletion::Outcome(const std::vector<std::string>& paths)> storageDelete;
    // With the run's operation messages, which make the uploaded session log.
    std::function<void(const CleanupLogIndex::Entry& entry, const std::vector<std::string>& operationMessages,
                       std::chrono::system_clock::time_point end)>
        uploadLog;
    std::function<void()> trimTraces;
    std::function<void(const std::string&)> trace;
    // A line of the daemon's session log, written out with what is pending when flush is set; may be empty.
    std::function<void(const std::string& line, bool flush)> sessionLog;
  };

  struct Account {
    std::string name;
    platform::ProfileFiles::Profile profile;
    std::optional<platform::PlistDict> details;  // the account's own record-database details
    std::optional<std::string> password;
    std::string recordFolder;
    std::string machineFolder;  // empty: none
    long long ceilingPercent = kDefaultCeilingPercent;
    // Served by the older web hosts (AccountFacts::isW2Account): the delete scripts' short form.
    bool isW2Account = false;
  };

  struct Result {
    bool ran = false;  // false: another cleanup was running, or the account's details are missing
    std::size_t examined = 0;
    std::vector<std::string> candidates;  // server paths found gone
    std::vector<std::string> deleted;     // server paths confirmed deleted and recorded
    bool skipped = false;                 // above the ceiling
    std::string status;
    std::optional<std::string> sessionFile;
    std::string sessionText;
    // The lines of the session text that are operation messages: deletions and why deleting failed.
    std::vector<std::string> operationMessages;
  };

  // "plan_type" "Unlimited" and "access_type" "ReadWrite" in the account information.
  static bool isEligible(const platform::PlistDict& accountInformation);

  explicit UnlimitedPlanCleanup(Services services);

  Result run(const Account& account) const;

 private:
  // The server paths the scripts confirmed gone; failed is set when they reported an error or a refusal.
  std::vector<std::string> deleteThroughScripts(const Account& account, const std::vector<std::string>& paths,
                                                Result& result, bool& failed) const;
  void sessionLog(const std::string& line, bool flush) const;
  void trace(const std::string& line) const;

  Services services_;
};

}  // namespace velmor::daemon
