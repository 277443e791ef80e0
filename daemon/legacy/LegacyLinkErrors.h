// What the error file of a link run (the dedup check that links content the server already holds) tells
// the older upload: a rejected key, a full quota, an account the server refuses, and which of the named
// files are to be counted as failed. The utility names itself in its texts; the user is shown the path
// it runs from instead. Route-neutral: text in, decision out. Stateless; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyAccountFailure.h"

namespace velmor::daemon {

class LegacyLinkErrors {
 public:
  struct Input {
    bool storageAccount = true;  // a storage-service account (else an rsync account)
    bool cancelled = false;
    bool restore = false;
    bool quotaExceeded = false;      // already set for this run
    bool underMaintenance = false;   // already set for this run
    std::string utilityPath;
    std::string account;
    bool continuousBackup = false;
    LegacyAccountFailure::Job job = LegacyAccountFailure::Job::onlineBackup;
    // The shown text of the "some files could not be transferred" error, cut at when the utility's own
    // words are missing.
    std::string notTransferredText;
  };

  struct Outcome {
    std::string text;  // the full text with the utility's name replaced by its path
    bool encryptionRejected = false;  // close the progress window, tell the application; nothing else
    bool quotaExceeded = false;
    bool unauthorizedUser = false;
    bool specialErrorOnAccountMove = false;
    bool underMaintenance = false;
    // The account failure the text tells of; it ends the job and nothing is recorded.
    std::optional<LegacyAccountFailure::Failure> accountFailure;
    bool record = false;
    // The files named in the text ("[...]" holding a "/"), in order, each once.
    std::vector<std::string> failedPaths;
  };

  // nullopt: the file was missing or empty.
  static std::optional<Outcome> parse(std::string_view fileText, const Input& input);

  // The failed paths not yet in failedFiles join it; returns them (each gets CONSIDERED 0 and counts failed).
  static std::vector<std::string> newFailures(const Outcome& outcome, std::set<std::string>& failedFiles);
};

}  // namespace velmor::daemon
