// Reads, caches and deletes the records of the daily log index for a log viewer, and builds index files
// once from the session logs of older versions. Index files lie in one folder (the "LOGXML" folder of the
// session-log folder), one per day ("MM-dd-yyyy.xml", "MM-dd-yyyy_cdp.xml"). Parses run one at a time on
// the manager's own queue; records reach the master through the main queue. The cache and every call below
// belong to the main thread, except createOldLogs, which runs on a thread of its own while nothing else
// writes the folder. Destroying the manager cancels the parses still queued.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/LogManagerMaster.h"
#include "common/logging/LogNode.h"
#include "platform/Clock.h"
#include "platform/OperationQueue.h"

namespace velmor {

class LogManager {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // The generation stops after the day on which it has made more records than this.
  static constexpr int kOldLogsRecordLimit = 50;
  static constexpr int kOldLogsDays = 30;

  // logDumpPath: the index folder ("~" expanded, standardised here); homeFolder: the user's home, against
  // which records naming logs of the older system-wide folders are read. The master is held weakly.
  LogManager(std::string_view logDumpPath, std::string homeFolder, std::weak_ptr<LogManagerMaster> master,
             std::shared_ptr<platform::Clock> clock);
  ~LogManager();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Reads every day that has an index file, each day once.
  void fetchAllLogs();
  // Reads every local calendar day from the day of `from` while its start (`from` itself for the first) is
  // before `to`, each day once.
  void fetchLogsFrom(TimePoint from, TimePoint to);
  // Reads one day "MM-dd-yyyy": its continuous-protection file, then its ordinary file. Past days come from
  // the cache once parsed; today's files are parsed on every request.
  void parseXmlFile(const std::string& day);

  // Deletes one record from the file of that base name, with its session log and that log's ".summary"
  // and "_info" siblings when they are regular files inside the session-log folder (no link followed). The
  // file is re-read under its lock and only that record (matched on every field) leaves it, so records
  // another writer added since the parse stay; the file goes when it holds no record then. Nothing is done
  // for a base name not in the cache, nor for a live "In Progress" row.
  void deleteNode(const LogNode& node, const std::string& inFile);

  void addToLogCache(const std::string& name, std::vector<LogNode> data);
  // The whole text of an index file holding the records.
  static std::string getXMLfromNodes(const std::vector<LogNode>& nodes);
  // Replaces "<folder>/<name>.xml" with those records, atomically; nothing for no records. False on failure.
  bool writeToXMLFile(const std::string& name, const std::vector<LogNode>& nodes) const;

  // Whether the one-time generation is due: the index folder holds no ".xml" file.
  bool needsOldLogs() const;
  // The one-time generation, from today back 30 days; the caller records that it ran (`onlyonce`).
  void createOldLogs();
  void generateLogsforDate(const std::string& day);
  std::vector<LogNode> createNodesForDate(const std::string& day);
  std::vector<LogNode> getNodesForOperation(const std::string& operation, const std::string& day);
  std::vector<LogNode> createNodesFromFileList(const std::vector<std::string>& paths,
                                               const std::string& operation);
  // A session-log file name "MM-dd-yyyy-HH-mm-ss" (blanks around it aside) as "MMM dd, yyyy hh:mm:ss a".
  static std::optional<std::string> getLogDate(std::string_view fileName);
  static std::string getOptypeForOperationName(std::string_view name);
  // "MM-dd-yyyy" of the local date.
  static std::string dayName(TimePoint time);

  const std::map<std::string, std::vector<LogNode>>& mLogData() const { return mLogData_; }
  const std::string& currentLog() const { return currentLog_; }
  bool isParsed() const { return isParsed_; }
  int logLimit() const { return logLimit_; }
  const std::string& logDumpPath() const { return mLogDumpPath_; }
  // Drops the parses queued so far: their records are not handed on, even those already on the main queue.
  void cancelParses();
  // Blocks until the parses queued so far have run (their records may still wait on the main queue).
  void waitForParses();

 private:
  void readLog(const std::string& key, const std::string& today);

  std::string mLogDumpPath_;
  std::string homeFolder_;
  std::weak_ptr<LogManagerMaster> master_;
  std::shared_ptr<platform::Clock> clock_;
  std::string currentLog_;
  bool isParsed_ = false;
  int logLimit_ = 0;
  std::map<std::string, std::vector<LogNode>> mLogData_;
  std::shared_ptr<std::atomic<unsigned>> generation_ = std::make_shared<std::atomic<unsigned>>(0);
  platform::OperationQueue mQueue_{"LogManager"};
};

}  // namespace velmor
