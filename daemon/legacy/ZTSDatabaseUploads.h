// The upload of an older storage-service backup fed from the account's file database instead of a walk:
// the dedup accounts' upload (the server's index check, then the dispatcher's paging of a type-2 account's
// considered files, or a type-1 account's checksum upload with its dedup and link checks), and any other
// account's upload while its dedup status is on (a new walk of the set over the kept database, whose files
// are listed page by page). Its lists go through the manager's list
// writer, so the engines, their retries and load sharing and the run's one outcome are the walk's own.
// The file database comes from the delegate; without one the run fails with a clear error. The checks run
// the utility as the profile's user with the run's secret files. Waits are on the manager's clock and end
// at once on a cancel. One object per run; run() on the run thread, wake() from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyChecksumUpload.h"
#include "daemon/legacy/LegacySyncChecks.h"
#include "daemon/legacy/LegacyUploadLists.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class ZTSOperationManager;
class LegacyIndexCheck;

class ZTSDatabaseUploads {
 public:
  static constexpr std::string_view kNoDatabase =
      "The backup cannot start: the file database of the account is not available.";

  explicit ZTSDatabaseUploads(ZTSOperationManager& manager) : m_(manager) {}

  // The whole upload; returns when every list is written (the engines, or the dispatcher, end the run).
  void run();
  // A cancel: a waiting step goes on at once.
  void wake();

 private:
  bool stopped() const;
  void wait(std::chrono::milliseconds duration);
  // The server's index check before the upload: false when the run ends there.
  bool indexCheck(velmor::DataBaseController& db);
  // A file found in sync or linked: counted, and its progress record goes to the controller (none once the
  // run is stopped, none while paused).
  void synced(const velmor::ChecksumFileRecord& record, const LegacyUploadLists& lists);
  LegacySyncChecks::Result check(const std::vector<velmor::ChecksumFileRecord>& records,
                                 LegacyChecksumUpload::Purpose purpose, std::uint64_t number);

  ZTSOperationManager& m_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t wakes_ = 0;
  LegacyChecksumUpload* checksumUpload_ = nullptr;
  LegacyIndexCheck* indexCheck_ = nullptr;
};

}  // namespace velmor::daemon
