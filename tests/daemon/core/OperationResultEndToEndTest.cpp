// The result the real VelmorDaemon decides for an operation, as its completion message and its logs tell
// it, through the storage-utility stand-in: a restore whose utility stops early with an exit status and no
// error text fails, naming every file it did not restore; a backup whose files cannot be read says
// "Failure" and why, while a backup with a few failures within the account's percentages stays "Success*";
// a backup whose utility is killed by another hand, or refuses the account's login, fails saying why.
// The daemon is a child on a temporary resource; the profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::TempDir;

class OperationResultEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    // The account's folder on the server is there before the first run: the session reports' uploads,
    // which run as root, would otherwise make it root's after a run that stored nothing.
    fs::create_directories(standIn_.stored("acct", ""));
    standIn_.shareWith(profile_->uid(), profile_->gid());
    // The daemon's runs read the script's file, which the test rewrites between operations.
    standIn_.setScript("");
    writeOnlineTreeAccount();
  }

  Json backUp(testsupport::DaemonClient& app) {
    return runOperation(app, {{"operationType", 0}, {"operationDetailedType", 0}});
  }

  // The one details log of a kind ("Backup", "Restore") the operations of the profile wrote last.
  std::string lastDetailsLog(const std::string& kind) const {
    std::string last;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home(".local/share/velmor/SessionLogs/" + kind), error)) {
      const std::string name = entry.path().filename().string();
      if (name.find('.') == std::string::npos && name.find('_') == std::string::npos && name > last) last = name;
    }
    return last.empty() ? "" : TempDir::read(home(".local/share/velmor/SessionLogs/" + kind + "/" + last));
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(OperationResultEndToEndTest, ARestoreWhoseUtilityStopsEarlyFailsNamingEveryFileNotRestored) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    ownedFile("tree/" + names.back(), "content of " + names.back());
  }
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_EQ(backUp(app)["operationData"]["operationResult"]["status"], "Success");

  // Each run of the utility restores the first file of its list, then ends with status 12 and no error text.
  standIn_.setScript("output-after 1 connection to the server closed\nexit 12\n");
  Json chosen = Json::array();
  for (const auto& name : names)
    chosen.push_back({{"FileName", "/TestMac" + home("tree/" + name)}, {"FileType", "File"}, {"fileSize", 14}});
  const Json completion =
      runOperation(app, {{"operationType", 2},
                         {"operationDetailedType", 2},
                         {"operationData", {{"restoreLocation", home("restored")}, {"restoreSetSize", chosen}}}});
  const Json& data = completion["operationData"];
  std::vector<std::string> restored, missing;
  for (const auto& name : names) (fs::exists(home("restored/" + name)) ? restored : missing).push_back(name);
  ASSERT_EQ(restored.size(), 2u) << data.dump();

  const Json& stats = data["statsData"];
  EXPECT_EQ(stats["fileCountConsideredForEngine"], "10") << data.dump();
  EXPECT_EQ(stats["fileCountSuccessForEngine"], "2") << data.dump();
  EXPECT_EQ(stats["fileCountFailureForEngine"], "8") << data.dump();
  // The run itself completed; the result the logs decided is a failure, and says why.
  EXPECT_EQ(data["completionStatus"], 0);
  const Json& result = data["operationResult"];
  EXPECT_EQ(result["status"], "Failure") << data.dump();
  EXPECT_EQ(result["statusCode"], 1);
  EXPECT_EQ(result["resultText"], "Restore operation failed.");
  const std::string reason = result.value("reason", "");
  EXPECT_EQ(reason.rfind("8 of 10 files could not be restored. First: /TestMac" + home("tree/f"), 0), 0u) << reason;
  EXPECT_NE(reason.find("exit status 12"), std::string::npos) << reason;

  // The details log names each file that was not restored, with the reason, and no file that was.
  const std::string log = lastDetailsLog("Restore");
  EXPECT_NE(log.find("Restore operation failed."), std::string::npos) << log;
  const std::string why = " Reason : The storage utility stopped with exit status 12 before it reached the file";
  for (const auto& name : missing) EXPECT_NE(log.find("/TestMac" + home("tree/" + name) + why), std::string::npos) << name << "\n" << log;
  for (const auto& name : restored) EXPECT_EQ(log.find("/TestMac" + home("tree/" + name) + why), std::string::npos) << name;
}

TEST_F(OperationResultEndToEndTest, AFailedBackupSaysFailureAndWhyWhileAFewFailuresStayMostlySuccess) {
  // Files the profile's user cannot read: the utility, which runs as that user, fails on each.
  const auto unreadable = [this](int i) { return "tree/locked-" + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 4; ++i) ::chmod(ownedFile(unreadable(i), "locked").c_str(), 0);
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  struct Step {
    int newFiles;        // readable files added before the run
    int madeReadable;    // of the unreadable ones, made readable before the run
    std::string failed;  // files failed in the run
    std::string status;
    std::string resultText;
    std::string reasonStart;  // empty: no reason
  };
  const std::vector<Step> steps = {
      {0, 0, "4", "Failure", "Backup operation failed.", "4 of 4 files could not be backed up. First: "},
      {10, 0, "4", "Failure", "Backup operation failed.", "4 of 14 files could not be backed up. First: "},
      // 1 failed of the 24 sent (the 10 in sync aside): within the default 5 %.
      {20, 3, "1", "Success*", "Backup operation completed successfully*.", ""},
  };
  int added = 0, readable = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.newFiles; ++i, ++added) ownedFile("tree/new-" + std::to_string(added) + ".txt", "new");
    for (int i = 0; i < step.madeReadable; ++i, ++readable) ::chmod(home(unreadable(readable)).c_str(), 0644);
    const Json data = backUp(app)["operationData"];
    const Json& stats = data["statsData"];
    EXPECT_EQ(stats.value("fileCountFailureForEngine", "0"), step.failed) << data.dump();
    EXPECT_EQ(stats["DidFailureCountMismatchOccur"], false) << data.dump();
    EXPECT_EQ(data["completionStatus"], 0);
    const Json& result = data["operationResult"];
    EXPECT_EQ(result["status"], step.status) << data.dump();
    EXPECT_EQ(result["statusCode"], step.status == "Failure" ? 1 : 0);
    EXPECT_EQ(result["resultText"], step.resultText);
    if (step.reasonStart.empty()) {
      EXPECT_FALSE(result.contains("reason")) << result.dump();
      continue;
    }
    // The first failed file is one of the unreadable ones, with the utility's reason.
    const std::string reason = result.value("reason", "");
    EXPECT_EQ(reason.rfind(step.reasonStart + home("tree/locked-"), 0), 0u) << reason;
    EXPECT_NE(reason.find(".txt (Permission denied)."), std::string::npos) << reason;
    EXPECT_NE(lastDetailsLog("Backup").find("Backup operation failed."), std::string::npos);
  }
}

// A utility that says why it sends nothing ("Permission denied", naming no file): the summary's reason and
// the details log give that cause for every file, not that the utility ended without a word on them.
TEST_F(OperationResultEndToEndTest, ABackupTheUtilityRefusesFailsForTheReasonTheUtilityGave) {
  for (int i = 0; i < 3; ++i) ownedFile("tree/refused-" + std::to_string(i) + ".txt", "refused");
  standIn_.setScript("error Permission denied\n");
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  const Json data = backUp(app)["operationData"];
  EXPECT_EQ(data["statsData"].value("fileCountFailureForEngine", "0"), "3") << data.dump();
  const Json& result = data["operationResult"];
  EXPECT_EQ(result["status"], "Failure") << data.dump();
  const std::string reason = result.value("reason", "");
  EXPECT_EQ(reason.rfind("3 of 3 files could not be backed up. First: " + home("tree/refused-"), 0), 0u) << reason;
  EXPECT_NE(reason.find(".txt (Permission denied)."), std::string::npos) << reason;
  const std::string log = lastDetailsLog("Backup");
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(log.find(home("tree/refused-" + std::to_string(i) + ".txt") + " Reason : Permission denied"),
              std::string::npos)
        << i << "\n" << log;
}

TEST_F(OperationResultEndToEndTest, AStoppedBackupEndsCancelledForTheUsersReasonAndTheNextOneStoresEverything) {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("s" + std::to_string(i) + ".txt");
    ownedFile("tree/" + names.back(), "stopped " + names.back());
  }
  // Each file takes a while, so the stop comes while the utility still has files to send.
  standIn_.setScript("slow 1000\n");
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  Json request = {{"userName", "acct"},     {"profileName", profile_->name()}, {"operationType", 0},
                  {"operationDetailedType", 0}, {"operationStartType", 0},     {"serverType", 0}};
  Json start = request;
  start["actionType"] = 0;
  ASSERT_TRUE(app.sendMessage("clientCoreOperation", start));
  for (int i = 0; i < 6000 && standIn_.callCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(standIn_.callCount(), 0) << interactiveTrace();

  Json stop = request;
  stop["actionType"] = 3;
  stop["operationData"] = {{"cancelType", 0}};
  ASSERT_TRUE(app.sendMessage("clientCoreOperation", stop));
  Json completion;
  while (completion.is_null()) {
    const auto message = app.read(std::chrono::seconds(90));
    ASSERT_TRUE(message) << "no completion; trace:\n" << interactiveTrace();
    if ((*message)["type"] == "operationProgress" && (*message)["progressType"] == 6) completion = *message;
  }
  const Json& data = completion["operationData"];
  EXPECT_EQ(data["completionStatus"], 2) << data.dump();
  EXPECT_EQ(data["statsData"].value("errorString", ""),
            "Unable to continue the operation. \nReason: Backup operation cancelled by the user.")
      << data.dump();
  EXPECT_EQ(data["operationResult"]["status"], "Cancelled") << data.dump();
  // The runs were ended before they sent every file.
  int storedWhenStopped = 0;
  for (const auto& name : names) storedWhenStopped += fs::exists(standIn_.stored("acct", "/TestMac" + home("tree/" + name)));
  EXPECT_LT(storedWhenStopped, static_cast<int>(names.size()));

  // The slot is free again, and the next backup stores every file.
  const std::string removed = "Completed and removed from controller for user: acct";
  for (int i = 0; i < 9000 && interactiveTrace().find(removed) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ++operationsEnded_;
  standIn_.setScript("");
  const Json next = backUp(app)["operationData"];
  EXPECT_EQ(next["operationResult"]["status"], "Success") << next.dump();
  for (const auto& name : names)
    EXPECT_EQ(TempDir::read(standIn_.stored("acct", "/TestMac" + home("tree/" + name))), "stopped " + name) << name;
}


TEST_F(OperationResultEndToEndTest, AKilledUtilityAndARefusedLoginFailTheBackupSayingWhyAndTheNextOneStoresAll) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("k" + std::to_string(i) + ".txt");
    ownedFile("tree/" + names.back(), "kept " + names.back());
  }
  const auto storedCount = [&] {
    int stored = 0;
    for (const auto& name : names) stored += fs::exists(standIn_.stored("acct", "/TestMac" + home("tree/" + name)));
    return stored;
  };
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  // 1. The first run of the utility is killed by another hand while it still has files to send.
  standIn_.setScript("slow 700\n");
  ASSERT_TRUE(app.sendMessage("clientCoreOperation", {{"userName", "acct"}, {"profileName", profile_->name()},
                                                      {"operationType", 0}, {"operationDetailedType", 0},
                                                      {"operationStartType", 0}, {"serverType", 0},
                                                      {"actionType", 0}}));
  // An engine's run that has begun sending and has not ended.
  std::optional<pid_t> run;
  for (int i = 0; i < 6000 && !run; ++i) {
    if (storedCount() > 0)
      for (int n = 1; const auto call = standIn_.call(n); ++n)
        if (call->pid && !call->inputList.empty() &&
            std::none_of(call->events.begin(), call->events.end(),
                         [](const std::string& event) { return event.rfind("exit ", 0) == 0; }))
          run = call->pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(run) << "no run was sending; trace:\n" << interactiveTrace();
  ASSERT_EQ(::kill(*run, SIGKILL), 0);
  Json completion;
  while (completion.is_null()) {
    const auto message = app.read(std::chrono::seconds(120));
    ASSERT_TRUE(message) << "no completion; trace:\n" << interactiveTrace();
    if ((*message)["type"] == "operationProgress" && (*message)["progressType"] == 6) completion = *message;
  }
  ++operationsEnded_;
  const Json& killed = completion["operationData"];
  const int storedAfterKill = storedCount();
  ASSERT_LT(storedAfterKill, 12) << killed.dump();
  const Json& killedStats = killed["statsData"];
  EXPECT_EQ(killedStats["fileCountConsideredForEngine"], "12") << killed.dump();
  EXPECT_EQ(killedStats["fileCountFailureForEngine"], std::to_string(12 - storedAfterKill)) << killed.dump();
  EXPECT_EQ(killed["operationResult"]["status"], "Failure") << killed.dump();
  EXPECT_EQ(killed["operationResult"]["resultText"], "Backup operation failed.");
  const std::string reason = killed["operationResult"].value("reason", "");
  EXPECT_NE(reason.find("before it reached the file"), std::string::npos) << reason;
  EXPECT_NE(lastDetailsLog("Backup").find("Backup operation failed."), std::string::npos);

  // 2. The utility refuses the account's login: the run ends at once as failed, for that reason.
  const std::string removed = "Completed and removed from controller for user: acct";
  for (int i = 0; i < 9000 && interactiveTrace().find(removed) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  standIn_.setScript("error @ERROR: password mismatch\nexit 5\n");
  const Json refused = backUp(app)["operationData"];
  EXPECT_EQ(refused["completionStatus"], 1) << refused.dump();
  EXPECT_NE(refused["statsData"].value("errorString", "").find("Reason: Password mismatch."), std::string::npos)
      << refused.dump();
  EXPECT_EQ(refused["operationResult"]["status"], "Failure") << refused.dump();
  EXPECT_EQ(storedCount(), storedAfterKill);

  // 3. With the utility whole again, the next backup stores every file.
  standIn_.setScript("");
  const Json next = backUp(app)["operationData"];
  EXPECT_EQ(next["operationResult"]["status"], "Success") << next.dump();
  for (const auto& name : names)
    EXPECT_EQ(TempDir::read(standIn_.stored("acct", "/TestMac" + home("tree/" + name))), "kept " + name) << name;
}

}  // namespace
}  // namespace velmor::daemon
