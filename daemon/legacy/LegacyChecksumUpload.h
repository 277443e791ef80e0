// The older upload of a dedup account that keeps a checksum per file: content the server already holds is
// not sent again. The distinct checksums of the files to back up go to the dedup check a page (1,000) at a
// time with one file each; a file whose content the server holds counts as in sync, and every other file
// with that checksum is linked to the content on the server (link checks of 1,000 files, up to four at once,
// each with its own utility run); a file whose content is missing is listed for the engines, as is a file
// whose link failed. Route-neutral: the checks are a hook, the lists go through LegacyUploadLists.
//
// The run's lock only moves records between its lists; no check runs under it. The end waits on a
// condition that every finished link check signals, and a cancel; after the time limit the run fails. A
// page whose check fails ends the run: its files are marked unchecked again (the next run checks them) and
// count as failed. One object per run; run() on the run's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyLinkErrors.h"
#include "daemon/legacy/LegacySyncChecks.h"
#include "daemon/legacy/LegacyUploadLists.h"

namespace velmor {
class DataBaseController;
}
namespace platform {
class OperationQueue;
}

namespace velmor::daemon {

class LegacyChecksumUpload {
 public:
  using Record = velmor::ChecksumFileRecord;
  static constexpr std::size_t kLinkBatch = 1000;
  static constexpr std::size_t kPendingWrite = 1900;  // twice the list size of 950
  static constexpr int kLinkQueueWidth = 4;

  enum class Purpose { pageCheck, linkCheck };

  struct Hooks {
    // One dedup check of the records, numbered per purpose; each call is its own utility run.
    std::function<LegacySyncChecks::Result(const std::vector<Record>&, Purpose, std::uint64_t number)> check;
    std::function<bool()> cancelled = [] { return false; };
    std::function<void(std::string_view)> trace = [](std::string_view) {};
    // How the error file of a page check or a link run is read (the cancel mark is taken from cancelled),
    // and what the run is told of it: a rejected key, a full quota, a refused account.
    LegacyLinkErrors::Input linkErrorInput;
    std::function<void(const LegacyLinkErrors::Outcome&)> linkErrors = [](const LegacyLinkErrors::Outcome&) {};
  };

  struct Outcome {
    bool completed = false;          // every page was checked and every link run ended
    std::optional<std::string> failure;  // why the run failed
    std::uint64_t failedFiles = 0;   // mFailureCount
    std::uint64_t linkedFiles = 0;   // files in sync through a link
    std::uint64_t checks = 0;        // page checks run
    std::uint64_t linkRuns = 0;
  };

  LegacyChecksumUpload(velmor::DataBaseController& db, std::string profile, std::string backupType,
                       LegacyUploadLists& lists, Hooks hooks,
                       std::chrono::milliseconds completionLimit = std::chrono::hours(12));
  ~LegacyChecksumUpload();
  LegacyChecksumUpload(const LegacyChecksumUpload&) = delete;
  LegacyChecksumUpload& operator=(const LegacyChecksumUpload&) = delete;

  // Fills the checksum table, then checks, links and lists until nothing is left; returns once every link
  // run has ended (the engines finish the run).
  Outcome fetchChecksumsFromDBAndUploadFiles();

  // Wakes a waiting end (a cancel).
  void wake();

 private:
  void createCLULinkForChecksum(const std::vector<std::string>& checksums);
  void queueLinks(std::vector<Record> batch);
  void performLinkCreation(const std::vector<Record>& batch);
  void writeUploads(std::vector<Record> records);
  void parseLinkErrors(std::string_view text);
  bool waitForLinks();

  velmor::DataBaseController& db_;
  const std::string profile_;
  const std::string backupType_;
  LegacyUploadLists& lists_;
  const Hooks hooks_;
  const std::chrono::milliseconds completionLimit_;
  std::unique_ptr<platform::OperationQueue> linkQueue_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> waitingForLink_;   // allLinkCreationFileDetails
  std::vector<Record> uploadFromLinks_;  // checksumValuesForUpload
  int linkOperations_ = 0;               // queued or running
  std::set<std::string> failedFiles_;    // named by link runs' error files, each counted once
  std::atomic<std::uint64_t> linkNumber_{0};
  std::atomic<std::uint64_t> linked_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> linkRuns_{0};
};

}  // namespace velmor::daemon
