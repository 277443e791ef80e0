// The older job's engine output: each new text of an engine becomes counts, sizes, per-file session lines,
// backed-up paths and the job's progress message for the monitors and applications. The figures are those
// the engines print (no value is made up): the rate goes out as printed and the estimate as computed; a job
// whose total size is 0 shows 0 %, and a negative remaining count goes out as 0. One parser per driver, used
// on the job's serial queue only; the clock is the job's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace velmor::daemon {

// What the parser knows of the job, set at its start.
struct LegacyOutputJob {
  bool restore = false;
  bool localBackup = false;
  bool continuous = false;
  int userType = 0;              // 2: the dedup counts go out too
  std::string account;           // the account's user name on the service
  std::string operation;         // the progress message's "operation"
  std::string schedulerUser;     // the progress message's "UserName"
  std::uint64_t totalSize = 0;   // bytes of the whole job
  std::int64_t totalFileCount = 0;
  bool searchFinished = true;    // a restore's file search is over
  bool sendScheduleProgress = false;
  // A daily or selected-days schedule of an online or local backup: a low battery stops it.
  bool batteryRule = false;
  // The device path's output: every line is engine one's, lines already in its list files write no
  // session line, a finished file counts once per path, and no dedup counts or backed-up paths go out.
  bool deviceBackup = false;
  // Its destination is the Wi-Fi storage device: each stored file gets an index record.
  bool wifiDeviceDestination = false;
};

// The per-engine retry state the output touches: a parsed line clears the engine's retry flag unless its
// retry waits, and a job at 100 % clears both engines' flags.
struct LegacyRetryFlags {
  bool* flag = nullptr;        // two entries
  bool* inProgress = nullptr;  // two entries
};

class LegacyOutputParser {
 public:
  // Lines shorter than this are no file lines.
  static constexpr std::size_t kMinimumCharacters = 76;
  // A line's length in characters (UTF-8), as the 76-character rule counts it.
  static std::size_t characters(std::string_view text);
  static constexpr std::size_t kSpeedSamples = 10;
  static constexpr std::chrono::milliseconds kMessageInterval{250};
  static constexpr std::chrono::seconds kConsoleInterval{5};

  // Where a parse hands its results.
  struct Sink {
    // A per-file line for the daemon's session log and the job's session file.
    std::function<void(const std::string& line)> sessionLine;
    // A file an online backup stored.
    std::function<void(const std::string& path)> backedUp;
    // The job-progress message, at most one per kMessageInterval; toApplications when the account's
    // applications get it too.
    std::function<void(const nlohmann::json& message, bool toApplications)> progress;
    // A copy of the progress details for the web console, at most one per kConsoleInterval.
    std::function<void(const nlohmann::json& data)> consoleProgress;
    // Whether the battery is as low as the account's setting stops a scheduled backup at; and the stop,
    // asked once per job.
    std::function<bool()> lowBattery;
    std::function<void()> batteryStop;
    // The device path: whether engine one's list files hold the path, and a stored file's index record.
    std::function<bool(const std::string& path)> inEngineOneLists;
    std::function<void(const std::string& path, std::uint64_t size)> deviceIndexRecord;
  };

  explicit LegacyOutputParser(std::shared_ptr<platform::Clock> clock);

  // A new job: every count, list and sample goes; the elapsed time starts now.
  void start(const LegacyOutputJob& job);
  // The new output of engine 1 or 2. cancelled stops at the next line; paused sends no message.
  void parse(std::string_view text, int engine, LegacyRetryFlags retry, bool cancelled, bool paused,
             double pausedSeconds, const Sink& sink);
  // The engine takes a new list: its bytes of this run join those of its earlier runs, and its list of the
  // files it stored starts empty. A retry of the same list keeps both.
  void newList(int engine);
  // The device path's output (always engine one's).
  void updateWifrArididProgress(std::string_view text, LegacyRetryFlags retry, bool cancelled, bool paused,
                                double pausedSeconds, const Sink& sink) {
    parse(text, 1, retry, cancelled, paused, pausedSeconds, sink);
  }

  // The file lists: the path was stored by that engine (1 or 2) in its current list; it was found in sync.
  bool containsFileInBackupFileLists(const std::string& path, int engine) const {
    return (engine == 1 || engine == 2) && engineList_[engine - 1].contains(path);
  }
  bool containsFileInSyncList(const std::string& path) const { return syncList_.contains(path); }

  std::int64_t successCount() const { return successCount_; }
  std::int64_t fileInSyncCount() const { return fileInSyncCount_; }
  std::int64_t syncedFiles() const { return static_cast<std::int64_t>(syncList_.size()); }
  std::uint64_t totalSyncSize() const { return totalSyncSize_; }
  std::uint64_t totalBackedUpSize() const { return totalBackedUpSize_; }
  double usedQuotaMegabytes() const { return usedQuota_; }
  double transferredBytes() const { return transferred_[0] + transferred_[1] + transferred_[2]; }
  bool shouldSendEmailNotification() const { return shouldSendEmail_; }
  // The last progress message built, sent or not.
  const nlohmann::json& lastMessage() const { return lastMessage_; }
  const std::vector<std::string>& speedSamples() const { return samples_; }

  // Seconds left for remaining bytes at the pace of transferred bytes in activeSeconds: 5 when nothing was
  // transferred or the result is below 1.
  static std::int64_t calculateEstimatedTime(double remaining, double transferred, std::int64_t activeSeconds);
  // The average of the rate samples in bytes per second, over the samples there are; 51,200 for none.
  static double averageTransferSpeed(const std::vector<std::string>& samples);
  // Whether a transfer of size bytes may take time hours.
  static bool checkEstimatedTimeRange(double size, double time);
  // The kind a line's transfer type names for a backup or a restore ("" for none).
  static std::string transferKind(std::string_view type, bool restore);

 private:
  bool inBackupLists(const std::string& path) const;
  void finishDeviceLine(const std::string& path, std::uint64_t size, const std::string& kind, bool cancelled,
                        const Sink& sink);
  void parseLine(std::string_view line, int engine, LegacyRetryFlags retry, bool cancelled, bool paused,
                 double pausedSeconds, const Sink& sink);

  std::shared_ptr<platform::Clock> clock_;
  LegacyOutputJob job_;
  platform::Clock::SteadyTime started_{};
  std::optional<platform::Clock::SteadyTime> lastMessageAt_;
  std::optional<platform::Clock::SteadyTime> lastConsoleAt_;
  std::map<std::string, std::uint64_t> engineList_[2];
  std::map<std::string, std::uint64_t> syncList_;
  std::set<std::string> deviceCounted_;  // device path: files already counted as succeeded
  double sessionBytes_[2] = {0, 0};
  double previousBytes_[2] = {0, 0};
  double sessionSkip_[2] = {0, 0};
  double previousSkip_[2] = {0, 0};
  double transferred_[3] = {0, 0, 0};
  std::uint64_t totalSyncSize_ = 0;
  std::uint64_t totalBackedUpSize_ = 0;
  double usedQuota_ = 0;
  std::int64_t successCount_ = 0;
  std::int64_t fileInSyncCount_ = 0;
  std::int64_t syncFilesOnTheFly_ = 0;
  int blockCounts_ = 0;
  bool shouldSendEmail_ = false;
  bool batteryStopped_ = false;
  std::vector<std::string> samples_;
  std::int64_t sampleCounter_ = 0;
  nlohmann::json lastMessage_ = nullptr;
};

}  // namespace velmor::daemon
