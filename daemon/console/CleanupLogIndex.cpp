/*
 * Turns a finished cleanup session into a session file and a record in the day's log index.
 * closeSession() fills an Entry, writes the session text and passes the entry to append(), which
 * has recordText() build the XML around summaryText() and gives it to appendRecordText(). That
 * last step does its read, append and rewrite under one file lock, and other callers can use it
 * with a record text of their own. Failures come back as a status; closeSession() only traces them
 * and returns its entry all the same.
 */
#include "daemon/console/CleanupLogIndex.h"

#include <ctime>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/LogParseOperation.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace cleanupindexdetail {

// Taken from the log parser, so the limit for reading an index here stays equal to the parser's
// own constant.
constexpr std::size_t kMaxIndexBytes = LogParseOperation::kMaxIndexBytes;

}  // namespace cleanupindexdetail

std::string CleanupLogIndex::escaped(const std::string& text) { return DailyLogIndexAppender::escaped(text); }

std::string CleanupLogIndex::cdata(const std::string& text) { return DailyLogIndexAppender::cdata(text); }

// Fields are separated by "!!!" and the text also ends with it. The end time comes from now and
// not from entry.endTime, so a caller has to pass the session's end here to keep the two in step.
std::string CleanupLogIndex::summaryText(const Entry& entry, std::chrono::system_clock::time_point now) {
  const std::string name = entry.escapedNameInSummary
                               ? stringByAddingRFC3875PercentEscapesUsingEncodingForKey(entry.userName)
                               : entry.userName;
  return "Ref : Username - " + name + "!!!" + entry.versionText + "!!!Computer Name : " +
         entry.computerName + "!!!" + entry.status + "!!!" + entry.operation + " Start Time : " + entry.startTime +
         "!!!" + entry.operation + " End Time : " + velmor::DKUtility::localTimeText(now, "%m/%d/%Y %I:%M:%S %p") +
         "!!!";
}

std::string CleanupLogIndex::recordText(const Entry& entry, std::chrono::system_clock::time_point now) {
  const std::string summary = summaryText(entry, now);
  // An operation other than these two is written under its own name instead of a code.
  const std::string optype = entry.operation == "Automatic Sync" ? "10" : entry.operation == "Delete" ? "18" : entry.operation;
  // A session without a file is marked in two ways: "No File" here and an empty logfile element
  // further down.
  const std::string lpath =
      entry.sessionFile ? platform::Paths::lastComponent(*entry.sessionFile) : std::string("No File");
  return "<record><datetime>" + escaped(velmor::DKUtility::localTimeText(now, "%b %d, %Y %I:%M:%S %p")) + "</datetime><uname>" +
         escaped(entry.userName) + "</uname><status>" + escaped(entry.status) + "</status><content>" +
         cdata(summary) + "</content><optype>" + escaped(optype) + "</optype><lpath>" + cdata(lpath) +
         "</lpath>    <files>" + std::to_string(entry.files) +
         "</files>\n    <filesinsync>0</filesinsync>\n" + "    <logfile>" +
         escaped(entry.sessionFile.value_or("")) + "</logfile>\n    <logname>" + velmor::DKUtility::localTimeText(now, "%m-%d-%Y") +
         "</logname>\n    <duration>" + escaped(entry.duration) + "</duration>\n</record>        \n" +
         DailyLogIndexAppender::kClosing;
}

ProfileLogFolder::Status CleanupLogIndex::append(const std::string& sessionLogsFolder,
                                                 std::optional<ProfileLogFolder::Owner> owner,
                                                 const Entry& entry,
                                                 std::chrono::system_clock::time_point now) {
  return appendRecordText(sessionLogsFolder, owner, recordText(entry, now), now);
}

ProfileLogFolder::Status CleanupLogIndex::appendRecordText(const std::string& sessionLogsFolder,
                                                           std::optional<ProfileLogFolder::Owner> owner,
                                                           const std::string& record,
                                                           std::chrono::system_clock::time_point now,
                                                           std::string_view afterAppend,
                                                           std::string_view nameEnd) {
  using namespace cleanupindexdetail;
  // Each step below reports into this status, so the early returns hand back the reason of the
  // step that failed.
  ProfileLogFolder::Status status;
  // The session-log folder is in the user's home: walked without following the user's links.
  const auto logs = OperationWorkFolder::createFolderChain(sessionLogsFolder, owner, status);
  if (!logs) return status;
  const auto folder = ProfileLogFolder::open(*logs, "LOGXML", owner, &status);
  if (!folder) return status;
  const std::string name = velmor::DKUtility::localTimeText(now, "%m-%d-%Y") + std::string(nameEnd);
  // The lock name is built from the full index name, so indexes with different name ends do not
  // wait for each other. The lock has to be held from the read to the replace: a record added by
  // another writer in between would be lost. After 30 seconds without it the record is given up.
  const auto lock = folder->lock(name + ".lock", std::chrono::seconds(30), &status);
  if (!lock) return status;
  ProfileLogFolder::Status readStatus;
  const auto existing = folder->read(name, kMaxIndexBytes, &readStatus);
  const auto appended =
      DailyLogIndexAppender::appendedText(existing, record, DailyLogIndexAppender::kCompactStart, afterAppend);
  // The copy has to be made before the replace below, which overwrites the damaged text under its
  // own name.
  if (appended.damaged) folder->replace(name + ".damaged", *existing);
  return folder->replace(name, appended.text);
}

CleanupLogIndex::Entry CleanupLogIndex::closeSession(const platform::ProfileFiles::Profile& profile,
                                                     const std::optional<std::string>& sessionLogsFolder,
                                                     const SessionEnd& session, std::string& sessionText,
                                                     const std::function<void(const std::string&)>& trace) {
  Entry entry;
  entry.userName = session.userName;
  entry.status = session.status;
  entry.operation = session.operation;
  entry.versionText = DKLocalizedString("ApplicationName") + " Version: " + DKLocalizedString("CFBundleVersion");
  entry.computerName = DKUtility::currentMachineName();
  entry.startTime = DKUtility::getSessionLogTime(session.start);
  entry.endTime = DKUtility::getSessionLogTime(session.end);
  // Computed from the two formatted texts and not from the time points, so both have to be set
  // first.
  entry.duration = DKUtility::getSessionDurationWithStartDate(entry.startTime, entry.endTime);
  entry.files = session.files;
  entry.escapedNameInSummary = session.escapedNameInSummary;
  // Added to the caller's own string and before the write, so that the file and the caller's text
  // both contain it.
  sessionText += "\nEnd Time: " + entry.endTime;
  if (!sessionLogsFolder || sessionLogsFolder->empty()) return entry;
  // Named by the start, while the record goes into the index of the day the session ended: a run
  // from 23:59 to 00:01 has a file dated the first day and a record in the second day's index.
  const std::string file = platform::Paths::join(*sessionLogsFolder, "Archive Cleanup") + "/" +
                           DKUtility::localTimeText(session.start, " %m-%d-%Y-%H-%M-%S");
  // Comes before the index record, which names the file. When the write fails, sessionFile stays
  // empty and the record is still added, without a file.
  if (const int error = platform::ProfileFiles::writeAtomically(profile, file, sessionText); error == 0)
    entry.sessionFile = file;
  else if (trace)
    trace(session.operation + " could not write its session file: error " + std::to_string(error));
  const auto status =
      append(*sessionLogsFolder, ProfileLogFolder::Owner{profile.uid, profile.gid}, entry, session.end);
  if (!status && trace) trace(session.operation + " could not add its record to the day's log index: " + status.message());
  return entry;
}

}  // namespace velmor::daemon
