#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/engine/OperationLogsFixture.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::enginetest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The fields of a form body as the service decodes them.
std::map<std::string, std::string> decodedForm(const std::string& body) {
  // Undoes form encoding: "+" becomes a space and "%41" becomes "A", where i += 2 and the loop's
  // own step pass over all three characters. A "%" without two characters after it is copied as it
  // is. Two characters that do not start with a hex digit would make stoi throw.
  const auto decode = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // The test is <= so that the text after the last "&" gets its turn; start then becomes size + 1
  // and ends the loop. An empty body or a closing "&" yields one empty pair, which is dropped for
  // lack of "=".
  while (start <= body.size()) {
    // find gives npos when no "&" is left, and min turns that into the end of the body.
    const auto end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    const auto equals = pair.find('=');
    // The pair is split before it is decoded, so an encoded "&" or "=" stays within its value. A
    // value sent with a bare "&" would be cut short here, which is how the tests notice missing
    // encoding. If a name came twice, the later value would win.
    if (equals != std::string::npos) fields[pair.substr(0, equals)] = decode(pair.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

// Uses one account for both user names, so a test can tell from velmorUserName() which item was
// picked.
VelmorScheduleItem scheduleItem(std::string account, std::chrono::system_clock::time_point time,
                                std::uint32_t frequency) {
  VelmorScheduleItem item(time);
  item.setVelmorUserName(account);
  item.setUsername(account);
  item.setProfileName("jane");
  item.setScheduleTime(time);
  item.setFrequency(frequency);
  return item;
}

TEST(ScheduleNoticeTextsTest, AddressesBecomeOneCommaListAndEveryValueSurvivesTheForm) {
  // The semicolon and the space each turn into a comma of their own, hence the two commas in
  // "a@x,,b@y".
  EXPECT_EQ(ScheduleNoticeTexts::commaSeparatedAddresses("a@x; b@y"), "a@x,,b@y");
  EXPECT_EQ(ScheduleNoticeTexts::commaSeparatedAddresses("a@x;b@y c@z"), "a@x,b@y,c@z");

  // Holds the characters that mean something in a form. The literal "%41" must come back as "%41"
  // and not as "A", so the "%" itself has to be encoded.
  const std::string content = "50% done & more = less + 1 %41 end&";
  const auto fields = decodedForm(ScheduleNoticeTexts::formBody("a@x,,b@y", "[x] & =", content));
  EXPECT_EQ(fields, (std::map<std::string, std::string>{
                        {"EMAIL", "a@x,,b@y"}, {"SUBJECT", "[x] & ="}, {"CONTENT", content}}));
}

TEST(ScheduleNoticeTextsTest, SubjectByKindStatusAndCounts) {
  struct Row {
    int type;
    std::string status;
    std::uint64_t success, considered, sync;
    std::string subject;
  };
  // The counts appear in a backup's subject when some files were backed up, no more than were
  // considered, and not all of them were already present. So 2 of 3 with 1 present is shown, while
  // 4 of 3, 0 of 3 and 3 of 3 with 3 present are not. A restore gets neither counts nor result,
  // and type 3 gets no leading title.
  const std::vector<Row> rows = {
      {0, "Success", 3, 3, 0, "Backup Status Report [jane] [Backed up file(s): 3 of 3] [Successful Backup]"},
      {0, "Success*", 2, 3, 1, "Backup Status Report [jane] [Backed up file(s): 2 of 3] [Successful Backup*]"},
      {0, "Failure", 0, 3, 0, "Backup Status Report [jane] [Failed Backup]"},
      {0, "Cancelled", 4, 3, 0, "Backup Status Report [jane] [Backup Cancelled]"},  // more than considered
      {0, "Success", 3, 3, 3, "Backup Status Report [jane] [Successful Backup]"},    // all already present
      {1, "Success", 1, 2, 0, "Local Backup Status Report [jane] [Backed up file(s): 1 of 2] [Successful Backup]"},
      {1, "Inprogress", 0, 0, 0, "Local Backup Status Report [jane] "},
      {2, "Failure", 1, 2, 0, "Restore Status Report [jane]"},
      {3, "Success", 0, 0, 0, "[jane] [Successful Backup]"},
  };
  for (const auto& row : rows) {
    ScheduleNoticeTexts::Facts facts;
    facts.account = "jane";
    facts.operationType = row.type;
    facts.status = row.status;
    facts.successCount = row.success;
    facts.consideredCount = row.considered;
    facts.syncCount = row.sync;
    EXPECT_EQ(ScheduleNoticeTexts::subject(facts), row.subject) << row.type << " " << row.status;
  }
}

TEST(ScheduleNoticeTextsTest, TheNextItemLiesAheadAndNeedsARepeatRule) {
  const auto now = logsTestTime();
  const auto soon = scheduleItem("a", now + 90min, VelmorScheduleItem::kDaily);
  // Twenty seconds do not make this item later than the one at 90 minutes: both count as equally
  // far away, so their order in the list decides.
  const auto sameMinute = scheduleItem("b", now + 90min + 20s, VelmorScheduleItem::kImmediate);
  const auto later = scheduleItem("c", now + 5h, VelmorScheduleItem::kHourly);
  const auto overdue = scheduleItem("d", now - 30 * 24h, VelmorScheduleItem::kDaily);
  const auto onceSoonest = scheduleItem("e", now + 1min, VelmorScheduleItem::kImmediate);

  // "b" has no repeat rule of its own and is still returned, because the daily item "a" lies at
  // the same distance and comes after it in the list.
  auto next = ScheduleNoticeTexts::nextScheduledItem({later, overdue, sameMinute, soon}, now);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->velmorUserName(), "b");  // first in archive order at the smallest distance
  next = ScheduleNoticeTexts::nextScheduledItem({overdue, later}, now);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->velmorUserName(), "c");
  // The overdue item repeats daily, but its stored time is past and is not moved on to a coming
  // day. The other one lies ahead but does not repeat, so nothing is left.
  EXPECT_FALSE(ScheduleNoticeTexts::nextScheduledItem({overdue, onceSoonest}, now));
  EXPECT_FALSE(ScheduleNoticeTexts::nextScheduledItem({}, now));
}

// Fixture that joins the engine's log tests with a fake console user and a local server, so that a
// whole run can be judged by what it sent. Members are built before the constructor's body runs,
// so server_ already has its port when the settings are written.
class ScheduleNoticesTest : public OperationLogsFixture {
 protected:
  ScheduleNoticesTest() {
    writeSettings({});
    DKUtility::setConsoleUserForTesting(console_);
    console_->setUser("jane", profile_.uid);
  }
  // The console user is set for the whole process, so without this reset the fake would carry over
  // into tests that run later.
  ~ScheduleNoticesTest() override { DKUtility::setConsoleUserForTesting(nullptr); }

  // Entries in extra replace the default ones of the same name. The shared Settings object has to
  // read the file again, or it would go on with the host it had before.
  void writeSettings(const platform::PlistDict& extra) {
    platform::PlistDict settings{{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server_.port())}};
    for (const auto& [k, v] : extra) settings[k] = v;
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("settings.plist"), platform::PlistValue(settings), 0600));
    Settings::shared().reloadForTesting();
  }
  // The user's own choices, kept in the home. Root's folder can hold a file of the same name,
  // written with rootPlist, and that one carries the administrator's block.
  void notificationSettings(const platform::PlistDict& values) {
    writeHomePlist(std::string(".config/velmor/") + kAccount + "/NotificationDetails.plist",
                   platform::PlistValue(values));
  }
  void rootFile(const std::string& name, const std::string& text) {
    dir_.write(std::string("state/users/") + kAccount + "/" + name, text);
  }
  void rootPlist(const std::string& name, const platform::PlistDict& values) {
    rootFile(name, platform::PropertyList::toXml(platform::PlistValue(values)));
  }
  // A scheduled operation from start to end.
  std::unique_ptr<VelmorOperationLogsController> runScheduled(int type, int detailed, int status, int state,
                                                              const Counts& counts,
                                                              const std::optional<json>& error = std::nullopt,
                                                              std::int32_t updateType = 0) {
    auto m = model(type, detailed, 1);
    m->setOperationCurrentState(state);
    if (type == 1) m->setLocalBackupDrivePath("/media/USB");
    auto logs = this->logs(m);
    // Set before the start is logged, so the whole run sees the same update type; value 4 marks
    // the failed-days notice.
    logs->logsDataModel().setLogsUpdateType(updateType);
    logs->updateTaskStartStatusInLogFiles();
    // Puts 30 seconds between start and end, so that the two times in the logs and texts differ.
    clock_->advance(30s);
    logs->updateCompleteStatusInInLogFiles(status, completion(*m, status, counts, error));
    // Waits for the report's uploads, so that none is still under way when the caller looks at the
    // results or starts another run.
    logs->sessionReport().writer().waitForUploads();
    return logs;
  }
  // The host records other messages too, so the notices are picked out by type. Each must be
  // addressed to the monitor of the console user "jane"; another recipient fails the test even
  // when the count is right.
  std::vector<json> desktopNotices() const {
    std::vector<json> out;
    for (const auto& send : host_.sends())
      if (send.message.value("type", "") == "ShowDesktopNotification") {
        EXPECT_EQ(send.to, "monitor:jane");
        out.push_back(send.message["data"]);
      }
    return out;
  }
  // Returns the e-mails of all runs since the test began, oldest first, because nothing empties
  // the server's list. The path sorts out other requests to the same server.
  std::vector<std::map<std::string, std::string>> emails() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& request : server_.requests())
      if (request.path == "/cgi-bin/Notify_email") {
        EXPECT_EQ(request.method, "POST");
        out.push_back(decodedForm(request.body));
      }
    return out;
  }

  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn server_;
  std::shared_ptr<testsupport::FakeConsoleUser> console_ = std::make_shared<testsupport::FakeConsoleUser>();
};

TEST_F(ScheduleNoticesTest, TheDesktopNoticeFollowsTheKindsSettingTheAdministratorAndTheConsole) {
  struct Row {
    std::string name;
    int type, detailed;
    std::optional<bool> desktopKey;  // nullopt: no settings file
    bool adminBlocks = false, failedDaysNotice = false, loginWindow = false;
    bool shown;
  };
  // The rows fix the order of the rules. The administrator's block wins over everything it is
  // combined with, the failed-days notice wins over a key that is off, and at the login window
  // there is nobody to show a notice to. For the backup and restore kinds a missing settings file
  // counts as off, while another kind passes without one.
  const std::vector<Row> rows = {
      {"online backup, on", 0, 0, true, false, false, false, true},
      {"online backup, off", 0, 0, false, false, false, false, false},
      {"no settings", 0, 0, std::nullopt, false, false, false, false},
      {"network drive, on", 0, 1, true, false, false, false, true},
      {"online restore, on", 2, 2, true, false, false, false, true},
      {"local backup, on", 1, 8, true, false, false, false, true},
      {"local backup 9, on", 1, 9, true, false, false, false, true},
      {"another kind passes", 3, 3, std::nullopt, false, false, false, true},
      {"blocked by the administrator", 0, 0, true, true, false, false, false},
      {"failed-days notice with the key off", 0, 0, false, false, true, false, true},
      {"failed-days notice blocked", 0, 0, false, true, true, false, false},
      {"login window", 0, 0, true, false, false, true, false},
  };
  // The key's ending goes by the detailed type, and both local kinds, 8 and 9, share one. Type 3
  // has no entry and at() would throw for it, so its row must keep desktopKey empty.
  const std::map<int, std::string> suffix = {{0, ""}, {1, "OfNetworkDrive"}, {2, "OfRestore"}, {8, "OfLocal"}, {9, "OfLocal"}};
  for (const auto& row : rows) {
    // Each row starts from nothing. Without the removals below, the block or the key of an earlier
    // row would still be in force for the next.
    host_.clear();
    std::filesystem::remove_all(dir_.file("home/.config"));
    std::filesystem::remove_all(dir_.file("state/users"));
    if (row.desktopKey)
      notificationSettings({{"desktopNotfnState" + suffix.at(row.detailed), *row.desktopKey}});
    if (row.adminBlocks) rootPlist("NotificationDetails.plist", {{"adminNotificationEnableState", true}});
    if (row.loginWindow)
      console_->setLoginWindow();
    else
      console_->setUser("jane", profile_.uid);
    runScheduled(row.type, row.detailed, 0, 4, {.considered = 2, .success = 2, .bytes = 2}, std::nullopt,
                 row.failedDaysNotice ? 4 : 0);
    EXPECT_EQ(desktopNotices().size(), row.shown ? 1u : 0u) << row.name;
  }
}

TEST_F(ScheduleNoticesTest, TheDesktopNoticeCarriesTheRunsCountsQuotaAndKind) {
  // Both sizes count units of 2^20 bytes, as the shifts by 20 below show. 1001 of 3000 is 33.4
  // percent and "34" is expected, so the share is rounded up.
  rootPlist("UserDetails.plist", {{"TOTALQUOTASIZE", std::int64_t{3000}}, {"USEDQUOTASIZE", std::int64_t{1001}}});
  // The line end must not reach the notice, whose AccountType is expected as plain "Personal".
  rootFile("Plan.txt", "Personal\n");
  const auto next = scheduleItem(kAccount, logsTestTime() + 2h, VelmorScheduleItem::kDaily);
  ASSERT_TRUE(ScheduleArchive::write(dir_.file("state/SchedulerSettings.plist"), {ScheduleArchive::Entry::of(next)}));
  notificationSettings({{"desktopNotfnState", true}, {"desktopNotfnStateOfLocal", true},
                        {"desktopNotfnStateOfRestore", true}});

  // The counts add up: 3 backed up, 1 already present and 1 failed make the 5 considered.
  const auto logs = runScheduled(0, 0, 2, 3, {.considered = 5, .success = 3, .sync = 1, .failure = 1, .bytes = 9},
                                 errorData(1004, "Reason: Quota exceeded."));
  auto notices = desktopNotices();
  ASSERT_EQ(notices.size(), 1u);
  // The whole object is compared, so a key too many fails just like a missing one. Counts and
  // percentage are expected as strings, while statusCode is a number.
  EXPECT_EQ(notices[0], (json{{"Username", kAccount},
                              {"UsedQuota", DKUtility::quotaUsedFormatedSizeAsString(1001ull << 20)},
                              {"TotalQuota", DKUtility::quotaUsedFormatedSizeAsString(3000ull << 20)},
                              {"PercentageQuota", "34"},
                              {"AccountType", "Personal"},
                              {"SuccessCount", "3"},
                              {"SyncFileCount", "1"},
                              {"TotalCount", "5"},
                              {"FailureCount", "1"},
                              {"SessionLogPath", logs->pathForDetailsLogFile().value_or("?")},
                              {"NextScheduledItem", next.scheduleTimeString()},
                              {"ErrorMessage", "Unable to perform the backup operation.\nReason: Quota exceeded."},
                              {"isLocalBackup", false},
                              {"operationResult",
                               {{"status", "Failure"},
                                {"statusCode", 1},
                                {"resultText", "Backup operation failed."},
                                {"reason", "Unable to perform the backup operation.\nReason: Quota exceeded."}}}}))
      << notices[0].dump(1);

  host_.clear();
  rootFile("Plan.txt", "Business");
  // A total of zero and a negative used size, to show that the percentage stays at "0" with such
  // values.
  rootPlist("UserDetails.plist", {{"TOTALQUOTASIZE", std::int64_t{0}}, {"USEDQUOTASIZE", std::int64_t{-5}}});
  runScheduled(1, 8, 0, 4, {.considered = 1, .success = 1, .bytes = 1});
  notices = desktopNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["isLocalBackup"], true);
  EXPECT_EQ(notices[0]["PercentageQuota"], "0");  // no total: no division
  EXPECT_EQ(notices[0]["AccountType"], "Business");
  EXPECT_FALSE(notices[0].contains("ScheduledType"));

  host_.clear();
  // With no plan file the notice leaves AccountType out instead of sending it empty.
  std::filesystem::remove(dir_.file(std::string("state/users/") + kAccount + "/Plan.txt"));
  runScheduled(2, 2, 0, 4, {.considered = 1, .success = 1, .bytes = 1});
  notices = desktopNotices();
  ASSERT_EQ(notices.size(), 1u);
  // A restore is marked by ScheduledType and has no isLocalBackup; for a backup it is the other
  // way round.
  EXPECT_EQ(notices[0]["ScheduledType"], "Restore");
  EXPECT_FALSE(notices[0].contains("isLocalBackup"));
  EXPECT_FALSE(notices[0].contains("AccountType"));

  // A cancelled job names its result, not an error.
  host_.clear();
  const auto cancelled = runScheduled(0, 0, 3, 2, {.considered = 2, .success = 1, .bytes = 1});
  notices = desktopNotices();
  ASSERT_EQ(notices.size(), 1u);
  // Rules out an empty text first, since two empty strings would pass the comparison below without
  // showing anything.
  EXPECT_FALSE(cancelled->logsDataModel().finalStatusStr().empty());
  EXPECT_EQ(notices[0]["ErrorMessage"], cancelled->logsDataModel().finalStatusStr());
}

TEST_F(ScheduleNoticesTest, TheEmailGoesByNotifyValueStatusAndSwitch) {
  struct Row {
    std::string name;
    std::optional<std::int64_t> notifyMe;
    int status, state;
    std::optional<std::int64_t> enabled;
    bool nothingConsidered;
    bool sent;
  };
  // An e-mail needs the switch present and on. notifyMe 0, or none, then sends after any result,
  // while 1 sends after a failure. A run that considered no files counts as a failure for this
  // rule, even with status 0.
  const std::vector<Row> rows = {
      {"every time, success", 0, 0, 4, 1, false, true},
      {"notify absent counts as every time", std::nullopt, 0, 4, 1, false, true},
      {"on failure, success", 1, 0, 4, 1, false, false},
      {"on failure, failure", 1, 2, 3, 1, false, true},
      {"on failure, nothing considered", 1, 0, 4, 1, true, true},
      {"switch off", 0, 2, 3, 0, false, false},
      {"switch missing", 0, 2, 3, std::nullopt, false, false},
  };
  for (const auto& row : rows) {
    platform::PlistDict settings{{"emailIDs", "ann@example.com"}};
    if (row.notifyMe) settings["notifyMe"] = *row.notifyMe;
    if (row.enabled) settings["emailEnableState"] = *row.enabled;
    notificationSettings(settings);
    // The server keeps the requests of earlier rows, so a row is judged by how much the number
    // grows.
    const auto before = emails().size();
    const Counts counts = row.nothingConsidered ? Counts{} : Counts{.considered = 2, .success = 2, .bytes = 2};
    const auto logs = runScheduled(0, 0, row.status, row.state, counts);
    EXPECT_EQ(emails().size() - before, row.sent ? 1u : 0u) << row.name;
    // The log line names the address when an e-mail went out and stays empty when none did, so the
    // details log does not claim an e-mail that was held back.
    EXPECT_EQ(logs->logsDataModel().scheduleEmailLogString(),
              row.sent ? "Email notification has been sent to: ann@example.com" : "")
        << row.name;
  }

  // The administrator's block is said in the details log instead.
  rootPlist("NotificationDetails.plist", {{"adminNotificationEnableState", true}});
  notificationSettings({{"emailIDs", "ann@example.com"}, {"emailEnableState", 1}});
  const auto before = emails().size();
  const auto blocked = runScheduled(0, 0, 0, 4, {.considered = 1, .success = 1, .bytes = 1});
  EXPECT_EQ(emails().size(), before);
  EXPECT_EQ(blocked->logsDataModel().scheduleEmailLogString(),
            std::string("Email notification is blocked by Administrator for user ") + kAccount);
}

TEST_F(ScheduleNoticesTest, TheEmailFormHoldsTheBuiltTextsByteForByte) {
  // A local backup reads the keys ending in "OfLocal". The switch is given as a boolean here and
  // as the number 1 elsewhere, and both count as on.
  notificationSettings({{"emailIDsOfLocal", "a@x; b@y"}, {"emailEnableStateOfLocal", true}});
  auto m = model(1, 8, 1);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  // The path and the error reason below carry "&", "=", "+" and "%", which would split or change
  // the form if they were sent unencoded.
  m->setLocalBackupDrivePath("/media/A&B=C+D%20");
  auto logs = this->logs(m);
  logs->updateTaskStartStatusInLogFiles();
  clock_->advance(30s);
  logs->updateCompleteStatusInInLogFiles(
      2, completion(*m, 2, {.considered = 2, .success = 1, .failure = 1, .bytes = 2},
                    errorData(1004, "Reason: 100% full & a=b + c.")));

  // Read straight after the completion call, so the e-mail must have reached the server by the
  // time that call returns.
  const auto sent = emails();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("EMAIL"), "a@x,,b@y");
  EXPECT_EQ(sent[0].at("SUBJECT"),
            std::string("Local Backup Status Report [") + kAccount + "] [Backed up file(s): 1 of 2] [Failed Backup]");
  const auto& record = logs->logsDataModel();
  // Built from the record's own fields, so this fixes the layout, spaces and line breaks of the
  // text but not the wording of each field.
  const std::string expected =
      std::string("\nDear Velmor User (") + kAccount + "),\n\nComputer name: " + kComputer + "\n\n" +
      "Operation type: " + record.isIntOrSchForBackupStr() + "\n" + record.operationDetailName() +
      " location: '" + record.opLocation() + "' \n \n" + record.operationTypeName() +
      " start time: " + record.startTime() + " \n" + record.operationTypeName() +
      " end time: " + record.endTime().value_or("?") + " \n" + record.fileCountInfoStr() + "\n\n" +
      record.finalStatusStr() + "\n\n" + record.errorStr() + "\n" +
      (record.opExtraData().empty() ? "" : "\n" + record.opExtraData() + "\n") +
      "\n\nRegards,\nVelmor Support\nVelmor version: 2.1\nRelease date: 05/01/2024";
  EXPECT_EQ(sent[0].at("CONTENT"), expected);
  // The expected text comes from the same record, so a character already lost there would go
  // unnoticed above. These two searches compare with the original input instead.
  EXPECT_NE(sent[0].at("CONTENT").find("100% full & a=b + c."), std::string::npos);
  EXPECT_NE(sent[0].at("CONTENT").find("A&B=C+D%20"), std::string::npos);
  for (const auto& request : server_.requests()) {
    if (request.path != "/cgi-bin/Notify_email") continue;
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headers.find("User-Agent")->second, DKUtility::getUserAgent());
  }
}

TEST_F(ScheduleNoticesTest, ACancelledAccountGetsFiveEmailsAtMost) {
  notificationSettings({{"emailIDs", "ann@example.com"}, {"emailEnableState", 1}});
  const std::string countFile = dir_.file(std::string("state/users/") + kAccount + "/EmailNotificationCount.plist");
  // Six runs against a limit of five: the sixth must send nothing, and the stored count must stay
  // at 5.
  for (int run = 1; run <= 6; ++run)
    runScheduled(0, 0, 2, 3, {.considered = 1, .bytes = 1}, errorData(1001, "Reason: Account cancelled."));
  EXPECT_EQ(emails().size(), 5u);
  const auto count = platform::PropertyList::readDictionary(countFile);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->at("EmailNotificationCount").intValue(), 5);
  EXPECT_EQ(modeOf(countFile), 0600u);
  EXPECT_TRUE(exists(dir_.file(std::string("state/users/") + kAccount + "/AccountCanceled")));

  // The account's status alone also counts it as cancelled; a live account is never counted.
  std::filesystem::remove(countFile);
  // The count file was just removed, so counting starts again and this run stores 1. The server's
  // total goes on from 5 to 6.
  rootPlist("UserInfo.plist", {{"accstat", "C"}});
  runScheduled(0, 0, 0, 4, {.considered = 1, .success = 1, .bytes = 1});
  EXPECT_EQ(emails().size(), 6u);
  EXPECT_EQ(platform::PropertyList::readDictionary(countFile)->at("EmailNotificationCount").intValue(), 1);
  // With status "Y" the e-mail still goes, making 7, but no count file appears, so the limit does
  // not build up for a live account.
  rootPlist("UserInfo.plist", {{"accstat", "Y"}});
  std::filesystem::remove(countFile);
  runScheduled(0, 0, 0, 4, {.considered = 1, .success = 1, .bytes = 1});
  EXPECT_EQ(emails().size(), 7u);
  EXPECT_FALSE(exists(countFile));
}

// A skipped job has no operation model: the controller is given the schedule item alone and has to
// write the record from it. The item therefore names a real user as its profile, and the notice
// settings lie in that user's home.
TEST_F(ScheduleNoticesTest, ASkippedJobWithTheLinkWritesAFailedRecordAndNoCompletionMessage) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  const std::string settings = user->home() + "/.config/velmor/" + kAccount + "/NotificationDetails.plist";
  std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      settings,
      platform::PlistValue(platform::PlistDict{
          {"desktopNotfnState", true}, {"emailIDs", "ann@example.com"}, {"emailEnableState", 1}}),
      0644));
  auto item = scheduleItem(kAccount, logsTestTime(), VelmorScheduleItem::kDaily);
  item.setProfileName(user->name());
  struct Row {
    std::int32_t updateType;
    bool notices;
  };
  // Update type 5 brings both the desktop notice and the e-mail, type 1 neither. The failed record
  // is written in both cases, so the log checks in the loop do not depend on the row.
  for (const Row row : {Row{5, true}, Row{1, false}}) {
    host_.clear();
    const auto mailsBefore = emails().size();
    VelmorOperationLogsController logs(&host_, clock_);
    // Has to come before displayScheduleLogs, which decides about the notices while it runs.
    logs.logsDataModel().setLogsUpdateType(row.updateType);
    logs.displayScheduleLogs(item, "The backup was skipped.", true);
    logs.sessionReport().writer().waitForUploads();

    EXPECT_EQ(logs.logsDataModel().status(), "Failure") << row.updateType;
    EXPECT_NE(logs.logsDataModel().errorStr().find("The backup was skipped."), std::string::npos);
    const auto details = logs.pathForDetailsLogFile();
    ASSERT_TRUE(details) << row.updateType;
    EXPECT_NE(read(*details).find("The backup was skipped."), std::string::npos);
    EXPECT_NE(read(logs.logXmlFilePath()).find("Failure"), std::string::npos);
    // Counted here and not with desktopNotices(), which expects "jane" as the recipient; this
    // profile is the throwaway user.
    std::size_t notices = 0;
    for (const auto& send : host_.sends()) {
      // Nothing ran, so clients must not be told that an operation made progress or ended.
      EXPECT_NE(send.message.value("type", ""), "operationProgress") << row.updateType;
      if (send.message.value("type", "") == "ShowDesktopNotification") {
        EXPECT_EQ(send.to, "monitor:" + user->name());
        ++notices;
      }
    }
    EXPECT_EQ(notices, row.notices ? 1u : 0u) << row.updateType;
    EXPECT_EQ(emails().size() - mailsBefore, row.notices ? 1u : 0u) << row.updateType;
  }

  // Without the link only the desktop notice goes, with the text; no log, no e-mail.
  host_.clear();
  const auto mailsBefore = emails().size();
  VelmorOperationLogsController reminder(&host_, clock_);
  reminder.logsDataModel().setLogsUpdateType(4);
  reminder.displayScheduleLogs(item, "No backup for 3 days.", false);
  EXPECT_FALSE(reminder.pathForDetailsLogFile());
  // Counts messages of all types, so one in addition to the notice would fail here.
  ASSERT_EQ(host_.sends().size(), 1u);
  EXPECT_EQ(host_.sends()[0].message["data"]["ErrorMessage"], "No backup for 3 days.");
  // There was no run to count, so the key is left out instead of being sent as zero.
  EXPECT_FALSE(host_.sends()[0].message["data"].contains("TotalCount"));
  EXPECT_EQ(emails().size(), mailsBefore);
}

}  // namespace
}  // namespace velmor::daemon::enginetest
