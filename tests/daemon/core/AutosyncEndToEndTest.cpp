// The automatic sync through the real VelmorDaemon: an account of the older kind whose details say a
// scheduled backup ran with automatic sync on, named in the pending-update file, has at the next poll the
// file missing from this machine for longer than the set days deleted through the delete script (an HTTPS
// stand-in the daemon trusts through the extra trust anchor of its settings), that file's record dropped,
// the record of a file on an unplugged volume left as it was, and one record of code 10 in the profile's
// index of the day. The daemon is a child on a temporary resource; the profile is a throwaway local user
// (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/console/AutosyncPass.h"
#include "daemon/console/RecordPathForms.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::HttpsStandIn;
using testsupport::TempDir;

// A form value as the delete script reads it: percent-decoded.
std::string formValueText(const std::string& encoded) {
  std::string text;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      text += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += encoded[i];
    }
  }
  return text;
}

// The "pathN" values of a delete-script form, in order.
std::vector<std::string> formPaths(const std::string& body) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    if (field.rfind("path", 0) == 0 && field.find('=') != std::string::npos)
      paths.push_back(formValueText(field.substr(field.find('=') + 1)));
    start = end + 1;
  }
  return paths;
}

class AutosyncEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    ASSERT_TRUE(setResourceValues({{"VolumesRoot", PlistValue(dir_.file("media"))},
                                   {"MountTablePath", PlistValue(dir_.file("mountinfo"))}}));
    // Only the root file system is mounted: the folder of the volume "Gone" below the volumes root is
    // what an unplugged drive leaves behind.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    fs::create_directories(dir_.file("media/Gone/Pics"));
    const std::string anchor = dir_.write("etc/velmor/test-ca.pem", HttpsStandIn::certificates().caCertificatePem);
    ASSERT_EQ(::chmod(anchor.c_str(), 0644), 0);
    writePlist(state("etc/velmor/settings.plist"),
               {{"RecordDatabasePollSeconds", "1"}, {"ExtraTrustAnchorFile", PlistValue(anchor)}});
    // An account of the older kind.
    writePlist(state("var/lib/velmor/users/acct/UserInfo.plist"), {{"isZTS", false}});
    writePlist(ldb() + "/LDBDetails.plist",
               {{"User Name", "acct"},
                {"Password", velmor::encryptedString("pw&=1")},
                {"WebDAVServer", PlistValue("127.0.0.1:" + std::to_string(server_.port()))},
                {"ISAutosyncEnabled", true},
                {"IsScheduleBackupRun", true},
                {"BKPTimestamp", "latest"},
                // A listing was made lately: this update does not rebuild the records from the server.
                {"Is listing done for recalculate", true},
                {"Login Date", "2026/12/17 07:00:00"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistValue(PlistDict{{"VelmorUsername", "acct"}}));
    ownedPlist(".config/velmor/Velmor.plist",
               PlistValue(PlistDict{{"acct", PlistValue(PlistDict{{"mNumberOfDays", PlistValue(std::int64_t{3})},
                                                                  {"mPercentageOfFiles", PlistValue(std::int64_t{50})}})}}));
    ownedFile("Docs/kept.txt", "still here");
    ownedPlist(".local/share/velmor/acct/BackupSet.plist",
               PlistValue(PlistArray{PlistValue(home("Docs")), PlistValue(dir_.file("media/Gone/Pics"))}));
    server_.handle("/cgi-bin/delete_mac_long_1206.cgi", [this](const HttpsStandIn::Recorded& request) {
      std::string reply;
      std::lock_guard lock(mutex_);
      for (const auto& path : formPaths(request.body)) {
        sent_.push_back(path);
        reply += "unlink /srv/acct/" + path + "\n";
      }
      return HttpsStandIn::Reply(200, reply);
    });
  }

  std::string state(const std::string& rest) const { return dir_.file(rest); }
  std::string ldb() const { return state("var/lib/velmor/users/acct/LDB"); }

  static void writePlist(const std::string& path, const PlistDict& values) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0644));
  }

  // FILEPATH and SYNC_DATE of every record.
  std::vector<std::pair<std::string, std::string>> records() {
    std::vector<std::pair<std::string, std::string>> rows;
    Database db(ldb() + "/acct.dk");
    if (!db.openWithOutKey()) return rows;
    auto rs = db.executeQuery("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next()) rows.emplace_back(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1));
    return rows;
  }

  // Waits for the condition within a bound that only keeps a broken run from hanging the test.
  bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }

  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::string diagnostics() const {
    return TempDir::read(state("var/log/velmor/DaemonTrace.log")) + TempDir::read(dir_.file("daemon.out"));
  }

  HttpsStandIn server_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

TEST_F(AutosyncEndToEndTest, TheNextPollDeletesTheLongMissingFileAndLeavesTheUnpluggedVolumeAlone) {
  const std::string gone = home("Docs/gone.txt");
  const std::string unplugged = dir_.file("media/Gone/Pics/p.jpg");
  const std::string old = AutosyncPass::dateText(std::chrono::system_clock::now() - 10 * 24h);
  {
    VDDatabaseWrapper w;
    w.setPause([](std::chrono::milliseconds) {});
    ASSERT_TRUE(w.initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
    w.closeDatabase();
    VDDatabaseWrapper rows;
    rows.openDatabaseAtPath(ldb(), std::string("acct.dk"));
    for (const auto& [path, date] : std::vector<std::pair<std::string, std::string>>{
             {gone, old}, {home("Docs/kept.txt"), "NA"}, {unplugged, old}})
      ASSERT_TRUE(rows.insertValues({RecordPathForms::recordForm(path, false), "lmd", 1, "NA", "NA", 0, "old", date},
                                    "FILE_TABLE"));
  }
  writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});

  ASSERT_NE(start(), 0);
  // The update has ended when the account has left the pending list and the operation mark is down; the
  // records are read only then, never while the daemon merges.
  const auto pending = [&] {
    const auto root = platform::PropertyList::readDictionary(state("var/lib/velmor/BG.plist"));
    return root && root->count("Users") ? root->at("Users") : PlistValue();
  };
  ASSERT_TRUE(eventually([&] {
    const auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
    return pending() == PlistValue(PlistArray{}) && details && details->count("isLDBOperationInProgress") &&
           details->at("isLDBOperationInProgress") == PlistValue(false);
  })) << diagnostics();
  EXPECT_EQ(sent(), std::vector<std::string>{gone});
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.target.find("pw"), std::string::npos) << "the password travels in the body only";
  // The row of the deleted file left with the merge of the change file; the unplugged volume's stays dated.
  EXPECT_EQ(records(), (std::vector<std::pair<std::string, std::string>>{
                           {RecordPathForms::recordForm(home("Docs/kept.txt"), false), "NA"},
                           {RecordPathForms::recordForm(unplugged, false), old}}))
      << diagnostics();

  const std::string logs = home(".local/share/velmor/SessionLogs/LOGXML");
  std::string index;
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(logs, ec))
      if (item.path().extension() == ".xml") index = TempDir::read(item.path().string());
    return !index.empty();
  })) << diagnostics();
  EXPECT_EQ(index.find("<record>"), index.rfind("<record>")) << index;
  EXPECT_NE(index.find("<optype>10</optype>"), std::string::npos) << index;
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid()) << "the index folder is the profile user's";
}

}  // namespace
}  // namespace velmor::daemon
