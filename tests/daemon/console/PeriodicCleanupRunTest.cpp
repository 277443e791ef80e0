#include "daemon/console/PeriodicCleanupRun.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/db/Database.h"
#include "common/db/FileDatabaseCleanup.h"
#include "common/db/VDDatabaseWrapper.h"
#include "daemon/console/CleanupLogUpload.h"
#include "daemon/console/RecordPathForms.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace {

using velmor::LocalPathPresence;
using velmor::daemon::AutosyncPass;
using velmor::daemon::PeriodicCleanupRun;
using velmor::daemon::StorageUtilityDeletion;
using Decision = PeriodicCleanupRun::Decision;
using State = LocalPathPresence::State;
using namespace std::chrono_literals;

const auto kNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 10h;

std::string daysAgo(int days) { return AutosyncPass::dateText(kNow - std::chrono::hours(24 * days)); }

TEST(PeriodicCleanupRule, EachRowIsDatedReturnedChosenOrLeftAsItIs) {
  struct Case {
    const char* what;
    std::optional<std::string> syncDate;
    State state;
    long long days;
    Decision decision;
  };
  const std::vector<Case> cases = {
      {"never looked at, here", std::nullopt, State::present, 7, Decision::markPresent},
      {"empty, here", std::string(), State::present, 7, Decision::markPresent},
      {"here as before", "NA", State::present, 7, Decision::nothing},
      {"first seen missing", "NA", State::missing, 7, Decision::markMissingNow},
      {"first seen missing with no wait", "NA", State::missing, 0, Decision::markMissingNow},
      {"never looked at, missing", std::nullopt, State::missing, 7, Decision::markMissingNow},
      {"came back", daysAgo(30), State::present, 7, Decision::markPresent},
      {"missing one day short", daysAgo(6), State::missing, 7, Decision::nothing},
      {"missing exactly the days", daysAgo(7), State::missing, 7, Decision::choose},
      {"missing longer", daysAgo(30), State::missing, 7, Decision::choose},
      {"a date ahead", AutosyncPass::dateText(kNow + 48h), State::missing, 0, Decision::nothing},
      {"an unreadable date starts again", "yesterday", State::missing, 7, Decision::markMissingNow},
      {"cannot be told, long dated", daysAgo(30), State::unknown, 7, Decision::nothing},
      {"cannot be told, never looked at", std::nullopt, State::unknown, 7, Decision::nothing},
      {"cannot be told, NA", "NA", State::unknown, 0, Decision::nothing},
  };
  for (const Case& c : cases) EXPECT_EQ(PeriodicCleanupRun::decide(c.syncDate, c.state, kNow, c.days), c.decision) << c.what;
}

TEST(PeriodicCleanupRule, DeleteListsHoldAtMostFiveThousandNames) {
  const auto names = [](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("/f" + std::to_string(i));
    return out;
  };
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {10'000, {4999, 4999, 2}}, {5000, {5000}}, {5001, {4999, 2}}, {1, {1}}, {0, {0}}};
  for (const auto& [count, sizes] : cases) {
    const auto lists = PeriodicCleanupRun::deleteLists(names(count));
    std::vector<std::size_t> got;
    for (const auto& list : lists) got.push_back(list.size());
    EXPECT_EQ(got, sizes) << count;
    if (count == 10'000) {
      EXPECT_EQ(lists[2].front(), "/f9998");
    }
  }
  EXPECT_EQ(PeriodicCleanupRun::tablePath("/Mac1/Users/ann/a.txt", 0, "Mac1"), "/Users/ann/a.txt");
  EXPECT_EQ(PeriodicCleanupRun::tablePath("/dev7/Users/ann/a.txt", 2, "Mac1"), "/Users/ann/a.txt");
  EXPECT_EQ(PeriodicCleanupRun::tablePath("/Users/ann/a.txt", 3, "Mac1"), "/Users/ann/a.txt");
}

// One account's run over a cleanup table of the file database, with the presence of each file set by the
// test and a storage utility that confirms what the test lets it confirm.
class PeriodicCleanupRunTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    tree_ = dir_.file("tree");
    std::filesystem::create_directories(tree_);
    std::filesystem::create_directories(dir_.file("home"));
    account_.name = kUser;
    account_.profileName = kProfile;
    account_.profile = {dir_.file("home"), ::getuid(), ::getgid()};
    account_.type = 2;
    account_.machineFolder = "Mac1";
    account_.backupSet = {tree_ + "/"};
    account_.numberOfDays = 7;
    account_.percentage = 100;
    account_.countFile = dir_.file("count.txt");
    account_.sessionLogsFolder = dir_.file("home/SessionLogs");
  }

  // Rows of the files, each with its SYNC_DATE ("NA" when not given).
  void seed(int type, const std::vector<std::pair<std::string, std::string>>& rows) {
    auto& controller = makeController(type);
    account_.type = type;
    std::vector<std::string> paths;
    std::vector<velmor::SyncDateEntry> dates;
    for (const auto& [path, date] : rows) {
      paths.push_back(path);
      if (date != "NA") dates.push_back({path, date});
    }
    ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths(paths, kProfile, "Online"));
    if (type == 0)
      controller.cleanup().updateSyncDateInProductionDkfilescleanupForFiles(dates, kProfile, "Online");
    else
      controller.cleanup().updateSyncDateInDkfilescleanupForFiles(dates, kProfile, "Online");
    controller.store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
    account_.database = std::shared_ptr<velmor::DataBaseController>(controller_.get(), [](auto*) {});
  }

  // path → SYNC_DATE of every row.
  std::map<std::string, std::string> rows() {
    controller_->store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
    std::map<std::string, std::string> out;
    velmor::Database db(controller_->cleanupDBPath());
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery(
        "SELECT dkfolder.NAME, dkfile_cleanup.NAME, ifnull(dkfile_cleanup.SYNC_DATE, '') FROM dkfile_cleanup JOIN "
        "dkfolder USING (DIRID)");
    while (rs && rs->next()) {
      const std::string folder = rs->stringForColumnIndex(0);
      const std::string name = rs->stringForColumnIndex(1);
      out[folder.substr(1, folder.size() - 2) + name.substr(1, name.size() - 2)] = rs->stringForColumnIndex(2);
    }
    return out;
  }

  PeriodicCleanupRun::Result run() {
    PeriodicCleanupRun::Services services;
    services.presence = [this](std::string_view path) {
      const auto it = states_.find(std::string(path));
      return it == states_.end() ? State::present : it->second;
    };
    services.now = [] { return kNow; };
    services.deleteList = [this](const std::vector<std::string>& names, std::size_t index) {
      lists_.emplace_back(index, names);
      StorageUtilityDeletion::Outcome outcome;
      outcome.ran = true;
      if (failingList_ && *failingList_ == index) outcome.failure = "IOERROR the server went away";
      for (const std::string& name : names)
        if (!confirm_ || confirm_->count(name)) outcome.deleted.push_back(reportedPrefix_ + name);
      if (outcome.failure && !confirmFailing_) outcome.deleted.clear();
      return outcome;
    };
    services.uploadLog = [this](const velmor::daemon::CleanupLogIndex::Entry& entry,
                                const std::vector<std::string>& messages, auto end) {
      uploads_.push_back(entry.status);
      uploadRecord_ = velmor::daemon::CleanupLogUpload::recordText(entry, end);
      messages_ = messages;
    };
    return PeriodicCleanupRun(services).run(account_);
  }

  std::string index() const {
    for (const auto& item : std::filesystem::directory_iterator(dir_.file("home/SessionLogs/LOGXML")))
      if (item.path().extension() == ".xml") return testsupport::TempDir::read(item.path().string());
    return {};
  }

  std::string tree_;
  PeriodicCleanupRun::Account account_;
  std::map<std::string, State> states_;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> lists_;
  std::optional<std::size_t> failingList_;
  bool confirmFailing_ = true;
  std::optional<std::set<std::string>> confirm_;
  std::string reportedPrefix_ = "/dev7";
  std::vector<std::string> uploads_;
  std::string uploadRecord_;
  std::vector<std::string> messages_;
};

TEST_F(PeriodicCleanupRunTest, MissingFilesAreDatedReturnedOrDeletedAndOnlyConfirmedOnesLeaveTheTable) {
  const std::string gone = tree_ + "/gone.txt", picture = tree_ + "/sub/a.JPG", fresh = tree_ + "/fresh.txt",
                    back = tree_ + "/back.txt", unseen = tree_ + "/unplugged.txt", kept = tree_ + "/kept.txt";
  seed(2, {{gone, daysAgo(10)}, {picture, daysAgo(7)}, {fresh, "NA"}, {back, daysAgo(10)}, {unseen, daysAgo(30)},
           {kept, "NA"}});
  states_ = {{gone, State::missing}, {picture, State::missing}, {fresh, State::missing}, {unseen, State::unknown}};
  // An account named by an address: the record names it as it is, its summary escaped as a query value.
  account_.name = "alice@example.com";
  const auto result = run();

  EXPECT_EQ(result.chosen, (std::vector<std::string>{gone, picture}));
  EXPECT_EQ(result.examined, 6);
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0].second, (std::vector<std::string>{gone, picture, picture + "_THINT", picture + "_THSML"}));
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{fresh, AutosyncPass::dateText(kNow)},
                                                         {back, "NA"},
                                                         {unseen, daysAgo(30)},
                                                         {kept, "NA"}}));
  EXPECT_EQ(result.status, "Success");
  EXPECT_EQ(uploads_, std::vector<std::string>{"Success"});
  ASSERT_TRUE(result.sessionFile);
  const std::string session = testsupport::TempDir::read(*result.sessionFile);
  EXPECT_NE(session.find("File: " + gone + "\n"), std::string::npos) << session;
  EXPECT_EQ(session.find("/dev7"), std::string::npos) << "the device's folder is not the file's name";
  EXPECT_NE(session.find("Operation completed successfully"), std::string::npos);
  const std::string day = index();
  EXPECT_NE(day.find("<optype>10</optype>"), std::string::npos) << day;
  EXPECT_NE(day.find("<files>2</files>"), std::string::npos) << day;
  EXPECT_NE(day.find("<uname>alice@example.com</uname>"), std::string::npos) << day;
  EXPECT_NE(day.find("<![CDATA[Ref : Username - alice%40example.com!!!"), std::string::npos) << day;
  EXPECT_NE(uploadRecord_.find("<![CDATA[Ref : Username - alice%40example.com!!!"), std::string::npos)
      << uploadRecord_;
  EXPECT_FALSE(std::filesystem::exists(account_.countFile)) << "the count file lives only during the run";

  // The next day the file that was dated first is not yet due, and nothing else is chosen.
  lists_.clear();
  uploads_.clear();
  const auto second = run();
  EXPECT_TRUE(second.chosen.empty());
  EXPECT_TRUE(lists_.empty());
  EXPECT_TRUE(uploads_.empty());
}

TEST_F(PeriodicCleanupRunTest, AboveThePercentageLimitNothingIsDeleted) {
  struct Case {
    long long limit;
    bool deletes;
  };
  for (const Case c : {Case{30, true}, Case{29, false}, Case{0, false}}) {
    std::vector<std::pair<std::string, std::string>> files;
    states_.clear();
    for (int i = 0; i < 10; ++i) {
      const std::string path = tree_ + "/f" + std::to_string(i) + ".txt";
      files.emplace_back(path, i < 3 ? daysAgo(8) : "NA");
      if (i < 3) states_[path] = State::missing;
    }
    seed(2, files);
    account_.percentage = c.limit;
    lists_.clear();
    uploads_.clear();
    const auto result = run();
    EXPECT_DOUBLE_EQ(result.share, 30.0) << c.limit;
    EXPECT_EQ(!lists_.empty(), c.deletes) << c.limit;
    EXPECT_EQ(result.skipped, !c.deletes) << c.limit;
    EXPECT_EQ(rows().size(), c.deletes ? 7u : 10u) << c.limit;
    EXPECT_EQ(uploads_, std::vector<std::string>{c.deletes ? "Success" : "Failure"}) << c.limit;
    if (!c.deletes) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], "Periodic cleanup skipped deletion due to files to be deleted are greater than " +
                                  std::to_string(c.limit) + " % of the total content. Please perform Archive Cleanup.");
    }
  }
}

TEST_F(PeriodicCleanupRunTest, ListsRunFromTheHighestAndAFailedListEndsTheRunWithOneUpload) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 10'001; ++i) {
    const std::string path = tree_ + "/f" + std::to_string(i) + ".txt";
    files.emplace_back(path, daysAgo(9));
    states_[path] = State::missing;
  }
  seed(1, files);
  failingList_ = 1;
  const auto result = run();
  std::vector<std::size_t> order;
  for (const auto& list : lists_) order.push_back(list.first);
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(uploads_, std::vector<std::string>{"Failure"});
  // What lists 2 and 1 confirmed is gone from the table, even from the list that failed; list 0 stays.
  EXPECT_EQ(rows().size(), 4999u);
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), "Unable to delete the files Reason: IOERROR the server went away"),
            messages_.end());
}

TEST_F(PeriodicCleanupRunTest, NothingConfirmedIsAFailureWithoutDeletedLines) {
  const std::string gone = tree_ + "/gone.txt";
  seed(2, {{gone, daysAgo(10)}, {tree_ + "/kept.txt", "NA"}});
  states_[gone] = State::missing;
  confirm_ = std::set<std::string>{};
  account_.percentage = 50;
  const auto result = run();
  EXPECT_EQ(lists_.size(), 1u);
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(uploads_, std::vector<std::string>{"Failure"});
  for (const std::string& line : messages_) EXPECT_EQ(line.find("Deleted"), std::string::npos) << line;
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_NE(index().find("<status>Failure</status>"), std::string::npos);
}

TEST_F(PeriodicCleanupRunTest, AStorageServiceAccountDeletesBehindItsMachineFolder) {
  services_->setMPCName(kUser, "Mac1");
  const std::string gone = tree_ + "/gone.txt";
  seed(0, {{gone, daysAgo(10)}, {tree_ + "/kept.txt", "NA"}});
  states_[gone] = State::missing;
  reportedPrefix_.clear();
  const auto result = run();
  EXPECT_EQ(result.chosen, std::vector<std::string>{"/Mac1" + gone});
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0].second, std::vector<std::string>{"/Mac1" + gone});
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{tree_ + "/kept.txt", "NA"}}));
  EXPECT_NE(testsupport::TempDir::read(*result.sessionFile).find("File: " + gone + "\n"), std::string::npos);
}

TEST_F(PeriodicCleanupRunTest, TheOlderRecordsOfAStorageServiceAccountAreLookedUpAndDroppedInOneForm) {
  services_->setMPCName(kUser, "Mac1");
  seed(0, {{tree_ + "/kept.txt", "NA"}});
  // Names with a quote and a backslash, stored behind the machine folder; a folder name written "/Mac1".
  const std::string odd = tree_ + "/it's\\x.txt", plain = tree_ + "/old.txt";
  account_.recordFolder = dir_.file("ldb");
  account_.machineFolder = "/Mac1";
  {
    velmor::VDDatabaseWrapper db;
    db.setPause([](auto) {});
    ASSERT_TRUE(db.initializeDatabaseAtPath(account_.recordFolder, kUser, true));
    db.closeDatabase();
    velmor::VDDatabaseWrapper rows;
    rows.openDatabaseAtPath(account_.recordFolder, std::string(kUser) + ".dk");
    for (const std::string& path : {odd, plain})
      ASSERT_TRUE(rows.insertValues({velmor::daemon::RecordPathForms::recordForm("/Mac1" + path, true), "lmd", 1, "NA",
                                     "NA", 0, "old", daysAgo(9)},
                                    "FILE_TABLE"));
  }
  states_ = {{odd, State::missing}};
  reportedPrefix_.clear();
  const auto result = run();
  EXPECT_EQ(result.chosen, std::vector<std::string>{"/Mac1" + odd});
  ASSERT_EQ(lists_.size(), 1u);
  velmor::VDDatabaseWrapper db;
  db.openDatabaseAtPath(account_.recordFolder, std::string(kUser) + ".dk");
  std::vector<std::string> left;
  if (auto rs = db.performQuery("SELECT FILEPATH FROM FILE_TABLE"))
    while (rs->next()) left.push_back(rs->stringForColumnIndex(0));
  EXPECT_EQ(left, std::vector<std::string>{velmor::daemon::RecordPathForms::recordForm("/Mac1" + plain, true)});
}

}  // namespace
