/*
 * Supplies what differs between the seven channels: a kKind row that steers the shared cycle, a
 * parseData() for commands from the console, and for some a queueWork() for local changes going
 * the other way. The cycle calls prepare() once, then parseData() for new data and queueWork()
 * after it, all on the channel's thread, so members such as currentLocalDrive_ and restores_ carry
 * no lock. Restore, tree view and log reply by calling setAnswer() during parseData(); a command
 * that returns without it sends nothing back. An exception leaving parseData() ends the channel,
 * while the queue loops that catch theirs go on with the next request.
 */
#include "daemon/remote/OlderChannels.h"

#include <sys/stat.h>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/remote/ConsoleDrives.h"
#include "daemon/remote/ConsoleFolderTree.h"
#include "daemon/remote/ConsoleLogs.h"
#include "daemon/remote/RemoteText.h"
#include "daemon/remote/RequestChannel.h"
#include "daemon/remote/ZTSListingController.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace older_detail {

using Quiet = OlderChannelFrame::Quiet;

// These three are plain function pointers. Deducing them with auto works only while each name has
// a single overload; adding a second one to ConsoleItemRecord stops this from compiling.
constexpr auto attribute = &ConsoleItemRecord::text;
constexpr auto has = &ConsoleItemRecord::has;
constexpr auto integer = &ConsoleItemRecord::number;

// A queued value as record text: texts as they are, numbers and booleans as "1" or "0".
std::string flagText(const nlohmann::json& request, const char* key) {
  // The key must be known to exist before the lookup below, since operator[] on a const json
  // object has no defined result for a missing key.
  if (!request.is_object() || !request.contains(key)) return {};
  const auto& value = request[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // Null, fractions, arrays and objects end here as empty text. Integers keep their digits, so 3
  // gives "3" while true gives "1".
  return {};
}

std::string tail(const OlderChannelFrame& channel) {
  return platform::format("\t\t\tbrowser: %@ User: %@ Profile: %@", channel.browserId(), channel.userName(),
                          channel.profileName());
}

}  // namespace older_detail

using namespace older_detail;

// The columns follow Kind: trace name, suffix, stop tested first, "cl=1", effect of a quiet
// answer, answer word. This is the one row that asks for "cl=1".
const OlderChannelFrame::Kind StartStopChannel::kKind{"StartStop", "_accstatus", true, true, Quiet::BackToSub, nullptr};
// With Quiet::Nothing an idle answer changes no state, so the sequence number moves on data
// answers alone.
const OlderChannelFrame::Kind ScheduleChannel::kKind{"Schedule", "_sch", false, false, Quiet::Nothing, nullptr};
const OlderChannelFrame::Kind SettingsChannel::kKind{"Settings", "_setting", false, false, Quiet::Nothing, nullptr};
const OlderChannelFrame::Kind BackupsetChannel::kKind{"Backupset", "_bkpset", false, false, Quiet::Sequence, nullptr};
// Rows with an answer word pair it with Quiet::Repeat: the answer goes out once under that word,
// then under "websockr" while the console stays quiet.
const OlderChannelFrame::Kind RestoreChannel::kKind{"Restore", "_restore", true, false, Quiet::Repeat, "websock"};
const OlderChannelFrame::Kind TreeviewChannel::kKind{"Treeview", "_tree", true, false, Quiet::Repeat, "websock"};
const OlderChannelFrame::Kind LogChannel::kKind{"Log", "_log", true, false, Quiet::Repeat, "push"};

// --- Account status ---

void StartStopChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  const auto record = ConsoleItemRecord::firstItem(content);
  if (!record) return;
  // Only the exact text "1" becomes true; "0" or "true" both become false.
  const nlohmann::json message = PageCommandContext::remoteManage({{"profile", profileName()},
                                                                   {"ChannelType", "StartStop"},
                                                                   {"disable", attribute(*record, "disable") == "1"},
                                                                   {"block", attribute(*record, "block") == "1"}});
  if (host().sendToMonitor) host().sendToMonitor(profileName(), message);
  DaemonTrace::remote(platform::format("StartStop channel. sending msg to client: %@ %@", message.dump(), tail(*this)));
}

void StartStopChannel::queueWork() {
  // Takes a single request per cycle, unlike the draining loops of the next three channels,
  // because one push with its retries can already hold the cycle for some time.
  const auto request = takeRequest();
  if (!request) return;
  const std::string record = ConsoleItemRecord::write(
      {{"disable", flagText(*request, "disable")}, {"block", flagText(*request, "block")}});
  DaemonTrace::remote("StartStop channel. pushing account status. " + tail(*this));
  const std::string content = velmor::urlEncode::encodePerRequirement(record);
  // As the store pushes a record: at most three tries, two seconds apart.
  for (int attempt = 0; attempt < kPushTries; ++attempt) {
    // No wait before the first try, so three failures cost two waits, four seconds besides the
    // calls. A stop during a wait gives the push up, and the request is not queued again here.
    if (attempt != 0 && !pauseFor(kPushRetryWait)) return;
    // The name leaves out the browser id that channelName() puts between prefix and suffix, so the
    // push goes to the account's channel and not to that of one browser.
    if (push(channelPrefix() + kKind.suffix, content)) return;
  }
  DaemonTrace::remote("StartStop channel. account status not pushed. " + tail(*this));
}

// --- Schedule, settings and backup sets: the request channel's handlers on the same account and profile ---

void ScheduleChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  const auto record = ConsoleItemRecord::firstItem(content);
  if (!record) return;
  // The RequestChannel is a temporary built from the same params and host for this one call;
  // nothing it holds lasts until the next command.
  RequestChannel(params(), host()).schedulerParseData(*record);
}

void ScheduleChannel::queueWork() {
  // Drains the queue in one cycle. The try block sits inside the loop so that one failing request
  // costs neither the later ones nor the channel.
  while (const auto request = takeRequest()) {
    try {
      updateSchedulerPersistence(*request);
    } catch (const std::exception& error) {
      DaemonTrace::remote(platform::format("Schedule channel. exception in persistent call. %@ Reason: %@", tail(*this),
                                           error.what()));
    }
  }
}

void SettingsChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  const auto record = ConsoleItemRecord::firstItem(content);
  if (!record) return;
  // The handler gets the whole content as well as its first record, where the schedule handler
  // gets the record alone.
  RequestChannel(params(), host()).settingsParseData(content, *record);
}

void SettingsChannel::queueWork() {
  while (const auto request = takeRequest()) {
    try {
      updateSettingsPersistence(remote_text::jsonText(*request, "type"));
    } catch (const std::exception& error) {
      DaemonTrace::remote(platform::format("Settings channel. exception in persistent call. %@ Reason: %@", tail(*this),
                                           error.what()));
    }
  }
}

void BackupsetChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  // The content goes on as received, since it is a set name and not an item record.
  RequestChannel(params(), host()).backupsetParseData(content);
}

void BackupsetChannel::queueWork() {
  while (const auto request = takeRequest()) {
    try {
      updateBackupsetPersistence(remote_text::jsonText(*request, "type"));
    } catch (const std::exception& error) {
      DaemonTrace::remote(platform::format("Backupset channel Exception in polling. %@ Reason: %@", tail(*this),
                                           error.what()));
    }
  }
}

// --- Restore ---

ConsoleRestores& RestoreChannel::restores() {
  // Built on first use and then kept, so that a destination stored by one command is still there
  // for the next. It works with the page context of that moment.
  if (!restores_) restores_ = std::make_unique<ConsoleRestores>(pageContext());
  return *restores_;
}

void RestoreChannel::prepare() {
  const PageCommandContext page = pageContext();
  const auto path = page.accountFile("DestinationDrivePath");
  // accountFile() already gives nothing without a profile; the second test guards the dereference
  // below.
  if (!path || !page.profile) return;
  // A file that cannot be read leaves the drive empty until a setpath names one.
  currentLocalDrive_ = ProfileFileReader::readText(*page.profile, *path).value_or(std::string());
}

std::optional<std::string> RestoreChannel::storeDestination(const std::string& received) {
  std::string path = received;
  std::erase(path, '\\');
  struct stat info {};
  // A path that does not exist names a place on a volume.
  const bool exists = !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &info) == 0;
  const std::string candidate =
      exists ? path : platform::Paths::standardize(platform::Paths::volumesRoot() + "/" + path);
  const auto destination = restores().confinedDestination(candidate);
  // Confinement is asked first, so a refused candidate never reaches setRestoreDestinationPath().
  if (!destination || !restores().setRestoreDestinationPath(candidate)) return std::nullopt;
  return destination;
}

void RestoreChannel::job(const std::string& type, const std::string& state) {
  if (older().checkForBackup)
    older().checkForBackup({{"JobType", type}, {"State", state}, {"UserName", userName()}, {"isRemoteStart", "1"}});
}

void RestoreChannel::stopJobs(long type) {
  switch (type) {
    case 1:
      // Both job names get a stop because nothing here knows which of the two is running; the
      // restore case does the same.
      job("IntBackup", "Stop");
      job("IntLocalBackup", "Stop");
      break;
    case 2:
      if (older().cancelBackupProcess) older().cancelBackupProcess();
      break;
    case 3:
      job("IntRestore", "Stop");
      job("LocalIntRestore", "Stop");
      break;
    default:
      break;
  }
}

void RestoreChannel::startRestore(const ConsoleItemRecord::Attributes& command, const std::string& text, bool local) {
  isLocalDiskRestore_ = local;
  // Each step below returns at its first failure, before the job request is built, so a refused
  // destination or an unusable list starts nothing and sends no answer.
  const auto destination = storeDestination(attribute(command, "path"));
  if (!destination) return;
  // The raw list keeps its CR LF separators; a file line without its size is no line.
  std::string lines;
  const std::string list = RequestChannel::getContentRestoreSet(text).value_or(std::string());
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find("\r\n", start);
    // A last line without CR LF ends at the end of the text; start then passes list.size() and the
    // loop stops.
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(start, end - start);
    start = end + 2;
    // The empty test comes first because back() needs a character. Of "/a/", "/b.txt:12" and
    // "/c.txt", the first stays as a folder, the second for its size, and the third is dropped.
    if (line.empty() || (line.back() != '/' && line.find(':') == std::string::npos)) continue;
    lines += line + "\r\n";
  }
  const auto entries = restores().entriesOfList(lines, false);
  if (!entries) return;
  restores().setLocalDiskRestore(local);
  const auto saved = restores().saveDataToDisk(*entries);
  if (!saved) return;
  DaemonTrace::remote("Restore channel. restoreFromServer. " + tail(*this));
  nlohmann::json request = {{"Profile", profileName()},
                            {"mpcName", "/" + pageContext().mpcName},
                            {"UserName", userName()},
                            {"JobType", "IntRestore"},
                            {"State", "Start"},
                            {"isLocalRestore", local ? "1" : "0"},
                            {"isWifiRestore", "0"},
                            {"isRemoteStart", "1"},
                            {"restoreLocation", *destination},
                            {"restoreSetPath", saved->restoreSetPath},
                            {"restoreSetSizePath", saved->restoreSetSizePath}};
  // The drive as setpath received it, or as prepare() read it, not the confined destination, which
  // travels as restoreLocation.
  if (local) request["destDrive"] = currentLocalDrive_;
  if (older().checkForBackup) older().checkForBackup(request);
  if (local) setAnswer(*destination);
}

void RestoreChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  const auto command = ConsoleItemRecord::firstItem(content);
  if (!command || !has(*command, "cmd")) return;
  const std::string cmd = attribute(*command, "cmd");
  if (cmd == "getpath") {
    setAnswer(restores().getRemoteDestinationPath());
  } else if (cmd == "setpath") {
    const std::string received = attribute(*command, "path");
    const auto stored = storeDestination(received);
    // A refused path changes neither currentLocalDrive_ nor the application's view, and the
    // console gets no answer.
    if (!stored) return;
    currentLocalDrive_ = received;
    if (host().sendToApplication)
      host().sendToApplication(PageCommandContext::remoteManage({{"profile", profileName()},
                                                                 {"UserName", userName()},
                                                                 {"ChannelType", "RestoreChannel"}}),
                               ConsoleRestores::kTagApplication, profileName(), userName());
    setAnswer(*stored);
  } else if (cmd == "restore" || cmd == "lrestore") {
    startRestore(*command, content, cmd == "lrestore");
  } else if (cmd == "stop") {
    // Types other than 1, 2 and 3 fall to the default case of stopJobs() and do nothing.
    stopJobs(integer(attribute(*command, "prgtype")));
  }
}

// --- Tree view ---

void TreeviewChannel::prepare() {
  // Fills the list before the first request, since parseData() builds the folder tree from it; a
  // list already present is kept.
  if (defaultArray().empty()) initializeDefaultArray();
}

void TreeviewChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  const auto command = ConsoleItemRecord::firstItem(content);
  if (!command) return;
  const PageCommandContext page = pageContext();
  const std::string name = attribute(*command, "name");
  if (has(*command, "type")) {
    // Any other type is dropped without an answer instead of falling through to the folder tree.
    if (attribute(*command, "type") != "restore") return;
    DaemonTrace::remote(platform::format("Treeview channel. LocalRestore. request: %@ %@ ", name.substr(0, 512), tail(*this)));
    setAnswer(ZTSListingController::listingWithin(page, name, older().pages.listingDeadline, older().pages.listingPause));
    return;
  }
  std::vector<std::string> lines;
  // Entries that are not strings are skipped, because get<std::string>() would throw on them and
  // end the channel.
  for (const auto& line : defaultArray())
    if (line.is_string()) lines.push_back(line.get<std::string>());
  const ConsoleFolderTree tree(page, lines, older().pages.isNetworkDrive);
  // The name "lroot" asks for the local backup drives; any other name is taken as a folder of the
  // tree.
  setAnswer(name == "lroot" ? tree.localBackupDrives() : tree.treeViewRequested(name));
}

// --- Log ---

std::string LogChannel::fetchLogsAndSend() {
  DaemonTrace::remote("Log channel. fetch and send logs. " + tail(*this));
  const PageCommandContext page = pageContext();
  if (!page.profile) return "\r\n";
  std::string answer;
  for (const LogNode& node : ConsoleLogs::readIndexRecords(*page.profile)) answer += ConsoleLogs::pageLogLine(node);
  // An account without log records still answers with one empty line, the same text as without a
  // profile.
  return answer.empty() ? std::string("\r\n") : answer;
}

void LogChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  const auto command = ConsoleItemRecord::firstItem(content);
  if (!command) return;
  const PageCommandContext page = pageContext();
  if (has(*command, "setting")) {
    setAnswer(pages().sendSettingForUser());
    return;
  }
  // Must come before the "filename" test: a logdelete command carries a filename too and would
  // otherwise be answered with that log's details.
  if (has(*command, "cmd")) {
    const std::string cmd = attribute(*command, "cmd");
    if (cmd == "logdelete") {
      // Deletion, error report and drive choice set no answer, so the next request is a plain read
      // again.
      ConsoleLogs(page).deleteLog(attribute(*command, "filename"), attribute(*command, "optype"));
    } else if (cmd == "getlsize") {
      setAnswer(pages().getLBDriveUsage());
    } else if (cmd == "getsystime") {
      // The hook may be empty, and calling an empty std::function throws, so the system clock
      // steps in.
      const auto now = older().pages.now ? older().pages.now() : std::chrono::system_clock::now();
      setAnswer(velmor::DKUtility::formatDate(now, "MMM dd, yyyy hh:mm:ss a"));
    } else if (cmd == "senderr") {
      pages().sendErrorReportClient(*command, profileName());
    } else if (cmd == "setdrive") {
      ConsoleDrives(page, older().pages.drives).setLocalBackupDrive(attribute(*command, "drive"));
    }
    return;
  }
  if (has(*command, "filename")) {
    setAnswer(ConsoleLogs(page).sendLogDetailsOfFile(attribute(*command, "filename"), attribute(*command, "operation")));
  } else if (has(*command, "noofdays")) {
    setAnswer(fetchLogsAndSend());
  }
}

}  // namespace velmor::daemon
