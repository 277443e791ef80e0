// The details log of one operation in the profile's session-log folder, with its error companion
// ("<log>_info") and its summary ("<log>.summary"). Lines are collected and written in blocks of 51,200
// characters or on a flush. A continuous-protection log holds a whole day, newest session first: a later
// session of the day is inserted in front of the earlier ones and its text stays together. The folders
// and files belong to the profile's user (0700/0600) and are reached through the opened folder, never
// through a link. Not synchronised: the logs controller calls it on its serial queue only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/ProfileLogFolder.h"

namespace velmor::daemon {

class OperationDetailsLog {
 public:
  static constexpr std::size_t kBlockSize = 51'200;
  // A day's log is rewritten whole for each insertion; past this size the session goes to its end instead.
  static constexpr std::size_t kMaxInsertBytes = 64u << 20;
  // Seconds tried after the operation's start when its log name is taken already.
  static constexpr int kNameAttempts = 60;

  // Creates the log in the folder `typeName` ("Backup", "Restore") of sessionLogsFolder and writes the
  // header. Its name is the local time "LL-dd-yyyy-HH-mm-ss", or the next free second's; for continuous
  // protection " MM-dd-yyyy-00-00-00", where a day's log that exists already takes the session in front.
  // False when no log could be made (the lines are then dropped).
  bool create(const std::string& sessionLogsFolder, const std::string& typeName,
              std::optional<ProfileLogFolder::Owner> owner, bool continuousProtection,
              std::chrono::system_clock::time_point now, std::string_view header);

  // The full path of the log, once created.
  std::optional<std::string> path() const;

  // One line of the log, an error for the companion, or both; a flush writes what is collected.
  void updateProgress(std::optional<std::string_view> text, std::optional<std::string_view> errorDescription,
                      bool flush);

  // Writes what is collected for the log and its companion.
  void flush();
  // Text added to what is collected for the log, without a line end (the tail).
  void appendToBuffer(std::string_view text) { logDetailsSuccessFileStr_.append(text); }

  // Replaces the summary file.
  bool writeSummary(std::string_view text) const;

 private:
  void writeDataAtTheOffSet(const std::string& name, std::string_view text, bool atOffset);

  std::optional<ProfileLogFolder> folder_;
  std::string name_;
  std::string logDetailsSuccessFileStr_;
  std::string logErrorStr_;
  std::uint64_t offSetNumber_ = 0;
  bool isWriteLogsInMid_ = false;
};

}  // namespace velmor::daemon
