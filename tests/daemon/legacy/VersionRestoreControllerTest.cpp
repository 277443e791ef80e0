// The restore of one earlier version: its command lines with the secrets as files, the progress records of
// its output lines, and, against the storage-utility stand-in, a run that brings the version back, a run
// whose utility reports an error, a request that names no file, and a stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/legacy/RestoreOperationController.h"
#include "daemon/legacy/VersionRestoreController.h"
#include "platform/DispatchQueue.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

VersionRestoreController::Setup setupOf(double bytes, bool dedup = false, bool trash = false) {
  VersionRestoreController::Setup s;
  s.user.setUserName("Acct");
  s.user.setZTSServerIP("10.0.0.5");
  s.user.setPort("--port=443");
  s.destination = "/home/u/Restores";
  s.versionFilePath = "/Mac/a.txt";
  s.isDedupServer = dedup;
  s.dedupTrash = trash;
  s.deviceId = "D7";
  s.nickName = "Office";
  s.version.size = "2 KB";
  s.version.version = "3";
  s.version.SizeinBytes = bytes;
  return s;
}

TEST(VersionRestoreArgumentsTest, SecretsGoByFileAndDedupRunsNameTheirDevice) {
  VersionRestoreController::Files f{"/w/", "/w/OutData.txt", "/w/ErrorData.txt", "/w/ErrorA",
                                    "/w/cancel", "/w/SourceA", "/w/s/password", "/w/s/key"};
  const std::vector<std::string> online = {
      "--no-relative", "--add-progress", "--xml-output", "--encode", "--errlog-from=/w/ErrorA", "--temp=/w/",
      "--port=443", "--timeout=900", "--password-file=/w/s/password", "--pvt-key=/w/s/key", "--o=/w/OutData.txt",
      "--e=/w/ErrorData.txt", "--chk-cancel=/w/cancel", "--files-from=/w/SourceA", "acct@10.0.0.5::home/",
      "/home/u/Restores"};
  EXPECT_EQ(VersionRestoreController::arguments(setupOf(10), f), online);
  const auto dedup = VersionRestoreController::arguments(setupOf(10, true, true), f);
  EXPECT_EQ(dedup[1], "--trash");
  EXPECT_NE(std::find(dedup.begin(), dedup.end(), "--device-id=D7"), dedup.end());
  EXPECT_EQ(dedup.back(), "/home/u/Restores/Office/");
  const auto untrashed = VersionRestoreController::arguments(setupOf(10, true, false), f);
  EXPECT_EQ(std::count(untrashed.begin(), untrashed.end(), "--trash"), 0);

  // From a local drive: the portable options name the machine folder, which the source names too; the
  // default-key mode only once the key checksums were found valid.
  auto local = setupOf(10);
  local.localStore = "/media/USB/VelmorLocal/acct/Office";
  const std::vector<std::string> fromDrive = {
      "--no-relative", "--add-progress", "--xml-output", "--encode", "--enc-opt", "--mask-name",
      "--errlog-from=/w/ErrorA", "--temp=/w/", "--port=443", "--timeout=900", "--password-file=/w/s/password",
      "--pvt-key=/w/s/key", "--o=/w/OutData.txt", "--e=/w/ErrorData.txt", "--portable",
      "--portable-dest=/media/USB/VelmorLocal/acct/Office", "--chk-cancel=/w/cancel", "--files-from=/w/SourceA",
      "acct@10.0.0.5::home//media/USB/VelmorLocal/acct/Office/", "/home/u/Restores"};
  EXPECT_EQ(VersionRestoreController::arguments(local, f), fromDrive);
  local.defaultKeyChecked = true;
  local.user.setISDefaultKey(true);
  const auto checked = VersionRestoreController::arguments(local, f);
  EXPECT_EQ(checked[6], "--def-local=1");
  auto localDedup = setupOf(10, true, true);
  localDedup.localStore = local.localStore;
  const auto dedupDrive = VersionRestoreController::arguments(localDedup, f);
  EXPECT_EQ(std::count(dedupDrive.begin(), dedupDrive.end(), "--trash"), 0);
  const auto portable = std::find(dedupDrive.begin(), dedupDrive.end(), "--portable");
  ASSERT_NE(portable, dedupDrive.end());
  EXPECT_EQ(*(portable + 1), "--device-id=D7");
  EXPECT_EQ(*(portable + 2), "--portable-dest=/media/USB/VelmorLocal/acct/Office");
  EXPECT_EQ(dedupDrive.back(), "/home/u/Restores/Office/");
}

TEST(VersionRestoreProgressTest, OutputLinesBecomeRecordsAsPrinted) {
  const auto line = [](long long transferred, int per, const std::string& rate, const std::string& type) {
    return "<item offset=\"0\" size=\"2000\" tottrf_sz=\"" + std::to_string(transferred) + "\" tot_sz=\"2000\" "
           "cum_size=\"0\" per=\"" + std::to_string(per) + "\" rate_trf=\"" + rate + "\" remain_time=\"0\" "
           "trf_type=\"" + type + "\" fname=\"/Mac/a.txt_DKVER003\" />";
  };
  VersionRestoreController half(setupOf(2000), {}, nullptr, nullptr);
  json r = half.recordOfLine(line(1000, 50, "0.00kB/s", "FULL"), 10);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["fileTransferedStatus"], "Inprogress");
  EXPECT_EQ(r["percentage"], "50");
  EXPECT_EQ(r["speed"], "0.00kB/s");
  EXPECT_EQ(r["estimatedTime"], r["elapsedtime"]);  // as much left as done
  EXPECT_EQ(r["filename"], "/Mac/a.txt");
  EXPECT_EQ(r["FileVersionRestore"], true);
  // More than the size: capped, the total shown; "per" 100 finishes the file.
  r = half.recordOfLine(line(5000, 100, "9kB/s", "INCREMENTAL"), 10);
  EXPECT_EQ(r["percentage"], "100");
  EXPECT_EQ(r["cumulativetransfersize"], r["totalsize"]);
  EXPECT_EQ(r["fileTransferedStatus"], "Done");
  // A slow start: a long estimate is shown as computed (20 hours).
  r = half.recordOfLine(line(1, 0, "1kB/s", "FULL"), 36);
  EXPECT_EQ(r["estimatedTime"], "19:59:24") << r.dump();
  // Size 0: no percentage beyond 0 and no speed.
  VersionRestoreController empty(setupOf(0), {}, nullptr, nullptr);
  r = empty.recordOfLine(line(0, 0, "5kB/s", "FULL"), 3);
  EXPECT_EQ(r["percentage"], "0");
  EXPECT_FALSE(r.contains("speed"));
  EXPECT_TRUE(half.recordOfLine("not a transfer line", 1).is_null());
  const std::vector<std::pair<std::string, std::string>> modes = {
      {"FULL", "[Full Restore]"},           {"Full Restore", "[Full Restore]"},
      {"INCREMENTAL", "[Incremental Restore]"}, {"Incremental Restore x", "[Incremental Restore]"},
      {"FILE IN SYNC", "[Sync File]"},      {"", "[Sync File]"}};
  for (const auto& [type, mode] : modes) EXPECT_EQ(VersionRestoreController::transferMode(type), mode) << type;
}

class VersionRestoreRunTest : public LegacyFixture {
 protected:
  VersionRestoreRunTest() {
    addResourceValues({{"ApplicationName", "Velmor"},
                       {"DefaultRestoreLocation", "%@/Velmor Restores"},
                       {"ExecuterPathZTS", testsupport::StandInUtility::program()}});
    writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}, {"serverName", "127.0.0.1"}});
    fs::create_directories(homeFile(".local/share/velmor/acct"));
    markStorageService("acct");
    store(standIn_.stored("acct", "/TestMac/a.txt"), "latest");
    store(standIn_.version("acct", "/TestMac/a.txt", 1), "first");
  }
  static void store(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::shared_ptr<RestoreOperationController> make(testsupport::RecordingLegacyHost& host, json extra = {}) {
    LegacyStart start = startOf(LegacyKind::restore);
    start.jobType = "VersionRestore";
    start.message = {{"versionSelected", "1"}, {"versionFilePath", "/TestMac/a.txt"},
                     {"displayFilePath", "/TestMac/a.txt"}, {"fileSize", "5 bytes"}, {"sizeInBytes", 5}};
    for (auto& [key, value] : extra.items()) start.message[key] = value;
    auto controller = std::make_shared<RestoreOperationController>(start, host, nullptr, queue_);
    EXPECT_TRUE(controller->setUserDetails());
    return controller;
  }
  void runUntilReleased(const testsupport::RecordingLegacyHost& host) const {
    for (int i = 0; i < 1500 && host.released().empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      queue_->sync([] {});
    }
  }
  static std::vector<std::string> versionMessages(const testsupport::RecordingLegacyHost& host) {
    std::vector<std::string> found;
    for (const auto& sent : host.sent())
      if (sent.message.value("type", "") == "versionRestore") found.push_back(sent.message["operation"]);
    return found;
  }
  static std::string lastState(const testsupport::RecordingLegacyHost& host) {
    std::string state;
    for (const auto& sent : host.sent())
      if (sent.message.value("type", "") == "Progress") state = sent.message["State"];
    return state;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.version");
  testsupport::StandInUtility standIn_;
};

TEST_F(VersionRestoreRunTest, TheChosenVersionComesBackAndTheSecretsAreFilesOfTheRun) {
  testsupport::RecordingLegacyHost host;
  auto controller = make(host);
  queue_->sync([&] { controller->start(); });
  runUntilReleased(host);
  ASSERT_EQ(host.released().size(), 1u);
  EXPECT_EQ(host.released()[0].job, "IntRestore");
  EXPECT_EQ(versionMessages(host), (std::vector<std::string>{"versionWillStart", "versionDidFinish"}));
  EXPECT_EQ(lastState(host), "Success");
  const std::string destination = profile_.home + "/Velmor Restores";
  EXPECT_EQ(read(destination + "/a.txt"), "first");
  const auto call = standIn_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->inputList, "/TestMac/a.txt_DKVER001\n");
  for (const auto& argument : call->arguments) {
    EXPECT_EQ(argument.find("--password="), std::string::npos);
    if (argument.starts_with("--password-file=") || argument.starts_with("--pvt-key=")) {
      // The run's secret files are gone with it.
      EXPECT_FALSE(fs::exists(argument.substr(argument.find('=') + 1))) << argument;
    }
  }
}

TEST_F(VersionRestoreRunTest, AnErrorANamelessRequestAndAStopEachEndTheRunOnce) {
  {
    testsupport::RecordingLegacyHost host;
    standIn_.setScript("error Unable to restore the version\n");
    auto controller = make(host);
    queue_->sync([&] { controller->start(); });
    runUntilReleased(host);
    EXPECT_EQ(lastState(host), "FailWithError");
    EXPECT_EQ(versionMessages(host).back(), "versionDidFinish");
    EXPECT_EQ(host.released().size(), 1u);
  }
  {
    testsupport::RecordingLegacyHost host;
    standIn_.setScript("");
    auto controller = make(host, {{"versionFilePath", ""}});
    queue_->sync([&] { controller->start(); });
    runUntilReleased(host);
    EXPECT_EQ(lastState(host), "FailWithError");
    EXPECT_EQ(host.released().size(), 1u);
  }
  {
    testsupport::RecordingLegacyHost host;
    standIn_.setScript("slow 3000\n");
    auto controller = make(host);
    queue_->sync([&] { controller->start(); });
    const std::string cancelFile = profile_.home + "/.local/share/velmor/acct/Operation/version/cancel";
    EXPECT_EQ(read(cancelFile), "0");
    queue_->sync([&] { controller->stop(); });
    EXPECT_EQ(read(cancelFile), "3");
    runUntilReleased(host);
    EXPECT_EQ(lastState(host), "Cancel");
    EXPECT_EQ(versionMessages(host).back(), "VersiondidCancel");
    EXPECT_EQ(host.released().size(), 1u);
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
