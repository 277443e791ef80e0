// A dedup account's file database through the real VelmorDaemon: an enumeration asked for over the client
// link walks the profile's backup set, tells the application its scanning state and counts, and leaves
// every file in the file database with the checksum the storage-utility stand-in computed; a second
// request over an unchanged tree changes no row. The profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db/Database.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

class DedupEnumerationEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({
            {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
            {"VolumesRoot", dir_.file("media")},
            {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
    writeRootFile("var/lib/velmor/users/acct/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-1"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());

    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"isZTS", true},
                                   {"serverName", "127.0.0.1"}});
    ownedPlist(".local/share/velmor/acct/DedupBackupsetOrder.plist", platform::PlistDict{{"0", home("tree")}});
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.bin", "d:colon.txt"})
      ownedFile(std::string("tree/") + name, std::string("content of ") + name);
  }

  // Sends the request and collects this profile's scanning states and the message types until the dedup
  // trace shows the request's walk (the account's n-th) ended and its "stop" came, then a moment longer:
  // states of the walk the login started may still be on their way through the link when the request goes.
  struct Seen {
    std::vector<std::string> states;
    std::set<std::string> types;
  };
  Seen enumerate(testsupport::DaemonClient& app, std::size_t walk) {
    Seen seen;
    EXPECT_TRUE(app.sendMessage("Enumeration", {{"type", "NormalEnumeration"},
                                                {"UserName", "acct"},
                                                {"Profile", profile_->name()},
                                                {"BackupsetType", "Online"}}));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<std::chrono::steady_clock::time_point> settled;
    while (std::chrono::steady_clock::now() < deadline) {
      if (settled && std::chrono::steady_clock::now() > *settled) return seen;
      if (const auto message = app.read(100ms)) {
        const std::string type = (*message)["type"].get<std::string>();
        seen.types.insert(type);
        // The daemon serves every local user; other tests' throwaway users may be walked at the same time.
        if (type == "scanningStatus" && (*message)["data"].value("profile", "") == profile_->name())
          seen.states.push_back((*message)["data"]["state"].get<std::string>());
      }
      if (!settled && walksEnded() >= walk && !seen.states.empty() && seen.states.back() == "stop")
        settled = std::chrono::steady_clock::now() + 500ms;
    }
    ADD_FAILURE() << "no end of walk " << walk << "; trace:\n"
                  << TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log"));
    return seen;
  }

  std::size_t walksEnded() const {
    // Another test's daemon may walk its own throwaway user's "acct" at the same time: only this profile counts.
    const std::string ended = "Walk of the backup set ended for user: acct profile: " + profile_->name() + " ";
    const std::string trace = TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log"));
    std::size_t count = 0;
    for (auto at = trace.find(ended); at != std::string::npos; at = trace.find(ended, at + 1)) ++count;
    return count;
  }

  // Waits for the n-th walk of the account to have ended, as the dedup trace tells.
  void waitForWalkEnd(std::size_t n) const {
    for (int i = 0; i < 2400; ++i) {
      if (walksEnded() >= n) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the walk did not end";
  }

  // Every file row: key, name, date, size, checksum and backup status, in key order.
  std::vector<std::string> rows(std::string* why = nullptr) const {
    std::vector<std::string> out;
    Database db(dir_.file("var/lib/velmor/filedb" + profile_->home() + "/acct/acct.dk"));
    // The file databases are written without the key (as common/db opens them).
    if (!db.openWithOutKey()) {
      if (why) *why = "cannot open: " + db.lastErrorMessage();
      return out;
    }
    auto rs = db.executeQuery("SELECT FILEID, NAME, FILE_LMD, FILE_SIZE, HASH_VALUE, BACKUP_STATUS FROM dkfile "
                              "ORDER BY FILEID");
    if (!rs && why) *why = "cannot read: " + db.lastErrorMessage();
    while (rs && rs->next())
      out.push_back(rs->stringForColumnIndex(0) + "|" + rs->stringForColumnIndex(1) + "|" +
                    rs->stringForColumnIndex(2) + "|" + rs->stringForColumnIndex(3) + "|" +
                    rs->stringForColumnIndex(4) + "|" + rs->stringForColumnIndex(5));
    return out;
  }
  // Waits until the database holds that many files, each with a checksum.
  std::vector<std::string> waitForChecksums(std::size_t files) const {
    std::vector<std::string> found;
    std::string why;
    for (int i = 0; i < 400; ++i) {
      found = rows(&why);
      std::size_t withChecksum = 0;
      for (const auto& row : found)
        if (row.find("||") == std::string::npos && row.find("|NA|") == std::string::npos) ++withChecksum;
      if (found.size() == files && withChecksum == files) return found;
      std::this_thread::sleep_for(25ms);
    }
    std::string listing;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.file("var/lib/velmor"), error))
      listing += entry.path().string() + "\n";
    ADD_FAILURE() << "the checksums did not all arrive (" << why << "); files:\n" << listing << "trace:\n"
                  << TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log"));
    return found;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(DedupEnumerationEndToEndTest, AnEnumerationFillsTheDatabaseWithChecksumsAndARepeatChangesNoRow) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  waitForWalkEnd(1);  // the walk of start-up

  const Seen first = enumerate(app, 2);
  EXPECT_NE(std::find(first.states.begin(), first.states.end(), "dbCleaning"), first.states.end())
      << testing::PrintToString(first.states) << "\n"
      << TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log"));
  EXPECT_NE(std::find(first.states.begin(), first.states.end(), "start"), first.states.end());
  EXPECT_TRUE(first.types.count("UpdateFileCount"));

  const auto stored = waitForChecksums(4);
  ASSERT_EQ(stored.size(), 4u);
  // The stand-in's checksum of "content of a.txt" is its MD5.
  bool sawA = false;
  for (const auto& row : stored)
    if (row.find("|'a.txt'|") != std::string::npos) {
      sawA = true;
      EXPECT_NE(row.find("|9a2c91f5f9beecc7f6db0c77bf68abdf|"), std::string::npos) << row;
    }
  EXPECT_TRUE(sawA);
  // The utility ran as the profile's user with the nine arguments, and its list named the files.
  bool sawRun = false;
  for (int n = 1; n <= standIn_.callCount(); ++n) {
    const auto call = standIn_.call(n);
    if (!call || call->command != "create-chk") continue;
    sawRun = true;
    EXPECT_EQ(call->uid, profile_->uid());
    EXPECT_EQ(call->arguments.size(), 9u);
    EXPECT_EQ(call->arguments.front(), "--create-chk");
    EXPECT_EQ(call->arguments[3], "--server-root=srv-root");
  }
  EXPECT_TRUE(sawRun);
  waitForWalkEnd(2);

  const Seen second = enumerate(app, 3);
  EXPECT_EQ(second.states.back(), "stop");
  waitForWalkEnd(3);
  EXPECT_EQ(rows(), stored);
}

// Every third item walked, the walk hands its sizes to the daemon for the profile's console session; with
// no session nothing is pushed, and no part of the daemon stands in for the notice.
TEST_F(DedupEnumerationEndToEndTest, AWalkOfThreeItemsHandsItsSizeNoticeToTheDaemon) {
  ownedPlist(".local/share/velmor/acct/DedupBackupsetOrder.plist",
             platform::PlistDict{{"0", home("tree/a.txt")}, {"1", home("tree/sub")}, {"2", home("tree/d:colon.txt")}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  waitForWalkEnd(1);
  // The walk's "stop" leaves after its notices, on the same queue.
  const Seen seen = enumerate(app, 2);
  ASSERT_FALSE(seen.states.empty());
  EXPECT_EQ(seen.states.back(), "stop");
  const std::string trace = TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log"));
  EXPECT_EQ(trace.find("not available in this build"), std::string::npos) << trace;
  std::string why;
  EXPECT_EQ(rows(&why).size(), 4u) << why;
}

TEST_F(DedupEnumerationEndToEndTest, AtStartTheAccountsLastFileIndexIsAskedWithoutASecretOnTheCommandLine) {
  ownedPlist(".config/velmor/acct/LoginDetails.plist",
             platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"EncType", "DEFAULT"},
                                 {"serverName", "127.0.0.1"}, {"EPassword", encryptedString("pw-e2e-secret")}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  std::optional<testsupport::StandInUtility::Call> asked;
  for (int i = 0; i < 1200 && !asked; ++i) {
    for (int n = 1; auto call = standIn_.call(n); ++n)
      if (call->command == "fileindex-last") {
        asked = call;
        break;
      }
    if (!asked) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(asked) << "no index question; daemon output:\n" << TempDir::read(dir_.file("daemon.out"));
  EXPECT_EQ(asked->uid, profile_->uid());
  ASSERT_EQ(asked->arguments.size(), 8u);
  EXPECT_EQ(asked->arguments[0], "--xml-output");
  EXPECT_EQ(asked->arguments[1], "--fileindex-last");
  EXPECT_EQ(asked->arguments[2], "--device-id=dev-1");
  EXPECT_EQ(asked->arguments[7], "acct@127.0.0.1::home/");
  for (const auto& argument : asked->arguments) EXPECT_EQ(argument.find("pw-e2e-secret"), std::string::npos);
  ASSERT_EQ(asked->secretFiles.size(), 2u);
  for (const auto& file : asked->secretFiles) EXPECT_EQ(file.mode, 0600u) << file.option;
}

TEST_F(DedupEnumerationEndToEndTest, ASignInToAnotherDedupAccountAsksThatAccountsLastFileIndex) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  auto indexQuestionFor = [&](const std::string& account) {
    for (int n = 1; auto call = standIn_.call(n); ++n)
      if (call->command == "fileindex-last" && !call->arguments.empty() &&
          call->arguments.back() == account + "@127.0.0.1::home/")
        return true;
    return false;
  };
  // The start-up walk of "acct" holds the profile's online enumeration.
  waitForWalkEnd(1);
  ASSERT_TRUE(indexQuestionFor("acct"));

  // The person signs in to a second dedup account on the same profile, as the application leaves its files.
  writeRootFile("var/lib/velmor/users/acct2/UserInfo.plist", {{"dedup", "on"}});
  writeRootFile("var/lib/velmor/users/acct2/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-2"}});
  ownedPlist(".config/velmor/acct2/LoginDetails.plist",
             platform::PlistDict{{"VelmorUsername", "acct2"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
  ownedPlist(".config/velmor/LastLoginDetails.plist",
             platform::PlistDict{{"VelmorUsername", "acct2"}, {"Username", "acct2"}, {"isZTS", true},
                                 {"serverName", "127.0.0.1"}});
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("NormalLogin", {{"velmorUserName", "acct2"}, {"profileName", profile_->name()}}));
  for (int i = 0; i < 2400 && !indexQuestionFor("acct2"); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(indexQuestionFor("acct2")) << TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log"))
                                         << TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log"));
}

}  // namespace
}  // namespace velmor::daemon
