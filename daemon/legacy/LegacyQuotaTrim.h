// The quota check of an older rsync backup before an engine starts: a size pass of rsync ("-j" for engine
// one, "-J" for engine two) over the engine's input leaves, in the job's folder, the engine's candidate
// files, the entries kept in any case and the total size; when that is more than the account still has,
// the input is cut to the kept entries and, in order, the candidates that still fit (whole MiB, rounded
// down). The pass runs as the profile user in the job's folder, through the job's tunnel (a job without a
// profile runs none, so nothing is measured or cut); its files are read with a bound and no link
// followed, its candidates measured as the profile user. Business and
// storage-service accounts are never cut. Stateless; runs on the caller's thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/SecureFile.h"

namespace velmor::daemon {

class LegacyQuotaTrim {
 public:
  // The most the pass's lists and size file may hold.
  static constexpr std::size_t kFileLimit = 64 * 1024 * 1024;

  struct Job {
    std::string executable;
    std::string userName;     // the account's user name on the server
    std::string destination;  // the account folder rsync writes into ("/" or this computer's folder)
    int tunnelPort = 0;       // the job's tunnel accepts here
    std::string profile;
    platform::SecureFile::Owner owner{0, 0};
    std::string folder;  // the job's folder: the pass works and leaves its files there
    std::map<std::string, std::string> environment;  // added to the inherited one
  };
  struct Outcome {
    double sizeMB = 0;   // what the engine's input would transfer
    bool trimmed = false;
    bool limitReached = false;  // the quota was cut or used up
  };

  // The account's quota still available, in MiB, from its details file; nullopt when it gives nothing.
  static std::optional<double> availableMegabytes(const std::string& account);
  static std::vector<std::string> sizePassArguments(int engine, const Job& job, const std::string& input);
  // Measures the engine's input and cuts it when it is over what is available, which falls by what is kept.
  static Outcome checkforBackupQuotaLimitForEngine(int engine, const Job& job, const std::string& input,
                                                   double& availableMB);
};

}  // namespace velmor::daemon
