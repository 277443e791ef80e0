// The record a record-database cleanup adds to the day's log index of the profile ("LOGXML/MM-dd-yyyy.xml"
// in its session-log folder), which the log viewers read. The other writers of the same file take the same
// lock; the file is rewritten whole and atomically, and a tail that is not the closing tag (a damaged file)
// is kept aside as "<name>.damaged" rather than cut blindly. Every value is escaped, and "]]>" is split
// inside CDATA, so a file name can never break the index. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/ProfileLogFolder.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class CleanupLogIndex {
 public:
  struct Entry {
    std::string userName;
    std::string status;       // "Success" or "Failure"
    std::string operation;    // "Automatic Sync" is written as code 10, "Delete" as code 18
    std::string versionText;  // "<application> Version: <version>"
    std::string computerName;
    std::string startTime;  // session-log time text
    std::string endTime;
    std::string duration;  // "hh:mm:ss"
    std::optional<std::string> sessionFile;
    long long files = 0;
    // The summary names the account percent-escaped as a query value (the periodic cleanup's records).
    bool escapedNameInSummary = false;
  };

  // The index record, ending with the closing tag of the index.
  static std::string recordText(const Entry& entry, std::chrono::system_clock::time_point now);
  // The run's summary in the record's content ("Ref : Username - …!!!"), ending at now; the uploaded
  // record carries the same.
  static std::string summaryText(const Entry& entry, std::chrono::system_clock::time_point now);
  // Adds the record to the index of the day of now inside sessionLogsFolder (made when missing, no link of
  // the owner's followed).
  static ProfileLogFolder::Status append(const std::string& sessionLogsFolder,
                                         std::optional<ProfileLogFolder::Owner> owner, const Entry& entry,
                                         std::chrono::system_clock::time_point now);

  // Adds a record text (ending with the closing tag of the index) to the index of the day of now, under the
  // same lock and rules; the writer of every daemon record that is not an engine operation's. The file is
  // the day's date followed by nameEnd (a continuous backup's day has an index of its own).
  static ProfileLogFolder::Status appendRecordText(const std::string& sessionLogsFolder,
                                                   std::optional<ProfileLogFolder::Owner> owner,
                                                   const std::string& record,
                                                   std::chrono::system_clock::time_point now,
                                                   std::string_view afterAppend = {},
                                                   std::string_view nameEnd = ".xml");

  // How a cleanup run's session ends.
  struct SessionEnd {
    std::string userName;
    std::string operation;
    std::string status;
    std::chrono::system_clock::time_point start, end;
    long long files = 0;
    bool escapedNameInSummary = false;
  };
  // Adds the end time to the run's session text, writes the text to a file of the "Archive Cleanup" folder of
  // the profile's session-log folder (named by the start), and adds the run's record to the day's index
  // there; the record, naming the session file when it was written. Without a folder only the record.
  static Entry closeSession(const platform::ProfileFiles::Profile& profile,
                            const std::optional<std::string>& sessionLogsFolder, const SessionEnd& session,
                            std::string& sessionText, const std::function<void(const std::string&)>& trace);

  static std::string escaped(const std::string& text);
  static std::string cdata(const std::string& text);
};

}  // namespace velmor::daemon
