// The operation logs the web console shows: the log records of a profile's recent days read from its
// log index files (each read as the profile's user), the alert codes of their alert texts, the text of
// one session log, and the relay of a log's deletion to the monitor. Records are written with the
// escaping writer, so no value adds an attribute. Log and folder names from the console are single path
// components. Stateless apart from its context; safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/engine/OperationProfile.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "common/logging/LogNode.h"
#include "daemon/remote/PageCommandContext.h"

namespace velmor::daemon {

class ConsoleLogs {
 public:
  static constexpr std::size_t kMaxLogText = 4096;
  static constexpr int kSessionDays = 30;
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // now: empty means the system clock.
  ConsoleLogs(PageCommandContext context, Now now = {});

  // The console alert code of an alert text (100 when no phrase matches).
  static int getAlertCodeForAlert(const std::string& alert);
  // The records of the profile's index files, in folder and file order; a damaged or unreadable file
  // gives none.
  static std::vector<LogNode> readIndexRecords(const OperationProfile& profile);
  // The session's log records of the last 30 days of the account (its case ignored), newest first, each
  // ending in CR LF.
  static std::vector<std::string> fetchLogsForProfile(const OperationProfile& profile, const std::string& account,
                                                      const std::string& mpc,
                                                      std::chrono::system_clock::time_point now);

  // The same records as dictionaries of the same keys and values, for the WebSocket route.
  static nlohmann::json fetchLogDictionariesForProfile(const OperationProfile& profile, const std::string& account,
                                                       const std::string& mpc,
                                                       std::chrono::system_clock::time_point now);

  // One operation as the page's log line, ending in CR LF.
  static std::string pageLogLine(const LogNode& node);
  // The page's log lines (each ending in CR LF) of the account's records of the last days days, in the order
  // found; empty when there are none.
  static std::string pageLogLines(const OperationProfile& profile, const std::string& account,
                                  std::chrono::system_clock::time_point now, long days);
  // noofdays: the page's log lines of the last n days, or CR LF alone.
  std::string fetchLogsAndSend(long days) const;
  // The first 4,096 characters of the log, line ends as CR LF; CR LF alone when it cannot be read.
  std::string sendLogDetailsOfFile(const std::string& fileName, const std::string& operation) const;
  // logdelete: the monitor is told to delete the log (a single-component name only).
  void deleteLog(const std::string& fileName, const std::string& operation) const;

 private:
  // The session's records as attributes in their order, newest first.
  static std::vector<ConsoleItemRecord::Attributes> logRecords(const OperationProfile& profile,
                                                               const std::string& account, const std::string& mpc,
                                                               std::chrono::system_clock::time_point now);
  // The records at or after now − days of the account.
  static std::vector<LogNode> recentRecords(const OperationProfile& profile, const std::string& account,
                                            std::chrono::system_clock::time_point now, long days);

  PageCommandContext context_;
  Now now_;
};

}  // namespace velmor::daemon
