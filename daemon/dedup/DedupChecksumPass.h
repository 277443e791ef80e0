// Gives every file row of a dedup-server account its content checksum: on a thread of its own it reads
// the rows still without one, page by page (alongside the walk that inserts them), lists them for the
// storage utility's "--create-chk" in runs of at most 4,000 files, and stores what the utility reports.
// The utility runs as the profile's user, its lists in "<RootUserFolder>/CheckSum/<profile>/". An optional
// modification-date check asks the server which files it already holds. Owned by one DedupFileEnumeration;
// start and stop are safe from any thread, one pass runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/db/FileDatabaseRecords.h"

namespace velmor {
class VDCommandExcecuter;
}

namespace velmor::daemon {

class DedupFileEnumeration;

class DedupChecksumPass {
 public:
  static constexpr std::size_t kRunLimit = 4000;
  // A longer list runs as this many lines first, then the rest.
  static constexpr std::size_t kSplitFirst = 3999;
  // Check lines shorter than this carry no record.
  static constexpr std::size_t kMinimumCheckLine = 76;

  // Status values: never started since the enumerator was made, running, finished.
  static constexpr int kNotStarted = 0;
  static constexpr int kRunning = 1;
  static constexpr int kFinished = 2;

  // Requires: the owner outlives the pass (it owns it and joins its thread first).
  explicit DedupChecksumPass(DedupFileEnumeration& owner);
  ~DedupChecksumPass();
  DedupChecksumPass(const DedupChecksumPass&) = delete;
  DedupChecksumPass& operator=(const DedupChecksumPass&) = delete;

  // Starts a pass on a thread of its own unless one runs (one atomic test-and-set); false when none
  // started.
  bool startCheckSumCalculation();
  // From continuous protection or a backup start: a pass when none runs and merged rows wait for one.
  void cdpCheckSumCalculation(bool fromTimer);
  // Ends a running utility process; the pass then ends at its next test.
  void stop();
  // Waits for the pass thread (after a stop).
  void join();

  int checksumCreationStatus() const { return status_.load(); }
  bool isBackupInitiatedChecksum() const { return isBackupInitiatedChecksum_.load(); }
  void setIsBackupInitiatedChecksum(bool value) { isBackupInitiatedChecksum_.store(value); }
  bool isCalForCDP() const { return isCalForCDP_.load(); }
  void setIsCalForCDP(bool value) { isCalForCDP_.store(value); }
  bool shouldCalculateMDTChecksum() const { return shouldCalculateMDTChecksum_.load(); }
  void setShouldCalculateMDTChecksum(bool value) { shouldCalculateMDTChecksum_.store(value); }
  void resetRetryCounter() { retryCounter_.store(0); }
  // Results stored by the current (or last) pass.
  std::int64_t storedCount() const { return storedCount_.load(); }

  // The list line of one file: "path:mtime$size" (whole seconds), "path:now$0" for a missing file;
  // nullopt for a name no line can carry (a line feed in it).
  static std::optional<std::string> inputLine(const std::string& path, std::int64_t nowSeconds);
  // The results of a "--create-chk" output: everything before a line's last ":" is the name, the rest six
  // or more "$" fields. Other lines are skipped. Dates as "MM-dd-yyyy HH:mm:ss" local time.
  static std::vector<ChecksumResultRecord> parseCheckSumOutputText(std::string_view text);
  // The folder of the pass's lists, ending in "/".
  std::string temporaryFolder() const;

  // One utility run over the lines: at most 4,000 whole, a longer list as 3,999 and then the rest; false
  // when a run failed as a whole (its lines keep their empty checksum for the next pass).
  bool invokeCheckSumCalculationCommand(std::vector<std::string> lines);

 private:
  void runPass();
  void createMDTCheckforNonDedupUser(const std::string& outputFile);
  void parseCheckSumOutput(const std::string& outputFile);
  bool parseMDTResponseForNondedupUser(const std::string& outputFile);
  void parseMDTErrorForNondedupUser(const std::string& errorFile);
  void storeRecords(const std::vector<ChecksumResultRecord>& records);
  void updateServerRoot();
  // Reads a file of the pass's folder as the profile's user; nullopt when missing.
  std::optional<std::string> readListFile(const std::string& path) const;
  bool prepareFolder();
  void cleanup();

  DedupFileEnumeration& owner_;
  std::atomic<int> status_{kNotStarted};
  std::atomic<bool> isBackupInitiatedChecksum_{false};
  std::atomic<bool> isCalForCDP_{false};
  std::atomic<bool> shouldCalculateMDTChecksum_{false};
  std::atomic<std::int64_t> storedCount_{0};
  std::atomic<std::int64_t> retryCounter_{0};
  std::atomic<bool> isIncorrectEncryptionMessageSent_{false};
  std::atomic<bool> isInvalidDeviceIdMessageSent_{false};
  std::uint64_t runCounter_ = 0;  // pass thread only

  mutable std::mutex mutex_;  // the fields below
  std::string serverRoot_;
  std::string deviceId_;
  std::shared_ptr<velmor::VDCommandExcecuter> checksumRunner_;
  std::shared_ptr<velmor::VDCommandExcecuter> checkRunner_;
  std::thread thread_;
};

}  // namespace velmor::daemon
