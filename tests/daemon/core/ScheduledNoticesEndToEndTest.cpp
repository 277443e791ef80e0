// The notices after a scheduled job, through the VelmorDaemon program: the profile's monitor starts an online
// backup as a scheduled one, the backup runs through the storage-utility stand-in, and the monitor then gets
// the desktop notice with the run's counts while the account web service stand-in gets the e-mail form. A
// scheduled job the watcher skips leaves a failed operation's logs and the same two notices.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

// Splits a form body at each '&' and each piece at its first '='; a piece without '=' is dropped,
// and a later field of the same name replaces an earlier one. Only the value is decoded, the name
// is kept as sent: "EMAIL=a%40b&X=1+2" gives EMAIL "a@b" and X "1 2".
std::map<std::string, std::string> formFields(const std::string& body) {
  const auto decode = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        // An escape needs two characters after the percent sign. In "a%4" the sign is at 1 and 1 +
        // 2 is not below the size 3, so it is copied as it stands.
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
  // The last piece ends at body.size(), which sets start to size + 1 and ends the loop. An empty
  // body makes one pass over an empty piece and adds no field.
  while (start <= body.size()) {
    // Without a further '&', find gives npos, and the minimum turns that into the end of the body.
    const auto end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    if (const auto equals = pair.find('='); equals != std::string::npos)
      fields[pair.substr(0, equals)] = decode(pair.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

// gtest builds this fixture anew for each test, so the service's request list starts empty; the
// checks for exactly one e-mail count on that. SetUp leaves the daemon unstarted, so that a test
// can still replace the settings and the notification choices before it calls start().
class ScheduledNoticesEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once. The lines below use profile_, so they must stay after
    // this check.
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeSettings({{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ownedPlist(
        ".config/velmor/acct/LoginDetails.plist",
        platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
    // These keys serve the online backup. The local backup's keys end in OfLocal, and the second
    // test writes those instead.
    ownedPlist(".config/velmor/acct/NotificationDetails.plist",
               platform::PlistDict{{"desktopNotfnState", true},
                                   {"notifyMe", 0},
                                   {"emailEnableState", 1},
                                   {"emailIDs", "ann@example.com; bob@example.com"}});
    // These two files are the whole backup set, and the "2" in the notice's counts and in the
    // e-mail's subject comes from them. Adding a file here changes those expectations.
    ownedFile("tree/a.txt", "alpha");
    ownedFile("tree/sub/b.txt", "bravo bravo");
  }

  // The daemon's settings: the service stand-in's host and trust, no power actions, and these.
  void writeSettings(platform::PlistDict extra) const {
    // The service's port is known only at run time, so it is put into the host setting here. The
    // entries go into the by-value copy, and the caller's dictionary stays as it was.
    extra.insert({{"PinnedRootCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64},
                  {"ServiceHosts", "127.0.0.1"},
                  {"AccountWebServiceHost", "127.0.0.1:" + std::to_string(service_.port())},
                  {"AllowPowerActions", false}});
    writeRootFile("etc/velmor/settings.plist", extra);
  }
  // Reads the request list afresh on each call, in the order the service holds it, so a test can
  // call this repeatedly while it waits for an e-mail.
  std::vector<std::map<std::string, std::string>> mails() const {
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& request : service_.requests())
      if (request.path == "/cgi-bin/Notify_email") found.push_back(formFields(request.body));
    return found;
  }

  testsupport::StandInUtility standIn_;
  testsupport::HttpsStandIn service_;
};

TEST_F(ScheduledNoticesEndToEndTest, TheMonitorGetsTheNoticeAndTheServiceTheEmail) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(monitor.sendMessage("clientCoreOperation", {{"userName", "acct"},
                                                          {"profileName", profile_->name()},
                                                          {"operationType", 0},
                                                          {"operationDetailedType", 0},
                                                          {"operationStartType", 1},
                                                          {"serverType", 0},
                                                          {"actionType", 0}}));
  std::optional<Json> notice;
  // Messages of other types are passed over. The 90 seconds apply to each read and not to the
  // whole wait; a read that brings nothing ends the loop, and the assertion below then reports the
  // traces.
  while (!notice) {
    const auto message = monitor.read(90s);
    if (!message) break;
    if (message->value("type", "") == "ShowDesktopNotification") notice = (*message)["data"];
  }
  ASSERT_TRUE(notice) << "no desktop notice; trace:\n" << interactiveTrace() << "\ndaemon output:\n"
                      << TempDir::read(dir_.file("daemon.out"));
  EXPECT_EQ(notice->value("Username", ""), "acct");
  // The counts must be JSON strings: value() converts to the type of its default, and a number
  // under this key would throw.
  EXPECT_EQ(notice->value("TotalCount", ""), "2") << notice->dump();
  EXPECT_EQ(notice->value("SuccessCount", ""), "2") << notice->dump();
  // The default is the opposite of what is expected, so a notice without the key fails too.
  EXPECT_EQ(notice->value("isLocalBackup", true), false);

  // The e-mail is sent on the same thread before the notice's caller goes on; it may still be in flight.
  for (int i = 0; i < 400 && service_.requestCount("/cgi-bin/Notify_email") == 0; ++i)
    std::this_thread::sleep_for(25ms);
  // The wait above lasts at most 400 x 25 ms = 10 s. If no e-mail came, the size check stops the
  // test before sent[0] is touched.
  auto sent = mails();
  ASSERT_EQ(sent.size(), 1u) << interactiveTrace();
  EXPECT_EQ(sent[0]["EMAIL"], "ann@example.com,,bob@example.com");
  EXPECT_EQ(sent[0]["SUBJECT"], "Backup Status Report [acct] [Backed up file(s): 2 of 2] [Successful Backup]");
  // A search backwards from position 0 can match only there, so this checks how the text begins.
  EXPECT_EQ(sent[0]["CONTENT"].rfind("\nDear ", 0), 0u) << sent[0]["CONTENT"];
  EXPECT_NE(sent[0]["CONTENT"].find("Backup location:"), std::string::npos) << sent[0]["CONTENT"];

  // A stop of the older route for an account without an older job changes nothing. The scheduled backup
  // leaves the current jobs only after its notices, so the file is taken once it has gone.
  const std::string currentJobs = dir_.file("var/lib/velmor/CurrentJobs.plist");
  // Waits up to 1200 x 25 ms = 30 s. A copy taken while the account is still listed would later
  // differ through the backup's own removal, and the stop would seem to have caused it.
  for (int i = 0; i < 1200 && TempDir::read(currentJobs).find("<key>acct</key>") != std::string::npos; ++i)
    std::this_thread::sleep_for(25ms);
  const std::string jobs = TempDir::read(currentJobs);
  ASSERT_EQ(jobs.find("<key>acct</key>"), std::string::npos) << jobs;
  ASSERT_TRUE(monitor.sendMessage("BackupRestore", {{"JobType", "IntBackup"},
                                                    {"Profile", profile_->name()},
                                                    {"UserName", "acct"},
                                                    {"State", "Stop"}}));
  // The loop below reads on until a read of 2 s brings nothing, which gives the daemon time to act
  // on the stop before the file is compared as a whole.
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  while (const auto message = monitor.read(2s)) EXPECT_NE(message->value("type", ""), "Progress");
  EXPECT_EQ(TempDir::read(currentJobs), jobs);
}

TEST_F(ScheduledNoticesEndToEndTest, ASkippedLocalBackupIsLoggedAsFailedAndNoticedWithItsReason) {
  writeSettings({{"SchedulerTickSeconds", "1"}});
  // The address differs from those in SetUp, so the e-mail's recipient shows that the local
  // backup's own choices were used.
  ownedPlist(".config/velmor/acct/NotificationDetails.plist",
             platform::PlistDict{{"desktopNotfnStateOfLocal", true},
                                 {"notifyMeOfLocal", 0},
                                 {"emailEnableStateOfLocal", 1},
                                 {"emailIDsOfLocal", "carol@example.com"}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  // A local backup due now, with no destination drive chosen: the watcher skips it.
  VelmorScheduleItem item(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  item.setVelmorUserName("acct");
  item.setUsername("acct: " + profile_->name());
  item.setProfileName(profile_->name());
  item.setBackupType(1);
  item.setProcessReferenceFile(home("ref"));
  // Written only after the monitor has connected and sent its ping, so the notice cannot be raised
  // before there is a connection to receive it.
  ASSERT_TRUE(ScheduleArchive::write(dir_.file("var/lib/velmor/SchedulerSettings.plist"),
                                     {ScheduleArchive::Entry::of(item)}));

  std::optional<Json> notice;
  while (!notice) {
    const auto message = monitor.read(60s);
    if (!message) break;
    // A skipped job must not start an operation, so progress arriving ahead of the notice is a
    // failure.
    EXPECT_NE(message->value("type", ""), "operationProgress") << message->dump();
    if (message->value("type", "") == "ShowDesktopNotification") notice = (*message)["data"];
  }
  ASSERT_TRUE(notice) << "no desktop notice; schedule trace:\n"
                      << TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log")) << "\ntrace:\n"
                      << interactiveTrace();
  // One string serves both the notice and the summary log, so the two must give the same wording.
  const std::string reason =
      "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
      "permissions. Please choose another volume.";
  EXPECT_EQ(notice->value("ErrorMessage", ""), reason) << notice->dump();
  EXPECT_EQ(notice->value("isLocalBackup", false), true) << notice->dump();
  EXPECT_EQ(notice->value("TotalCount", ""), "0") << notice->dump();

  // The logs of a failed operation: a details log whose summary gives the reason, and the day's record.
  const std::string logs = home(".local/share/velmor/SessionLogs");
  // The logs are read without a wait, so they have to be on disk by the time the notice arrives.
  // With the error code, a missing folder yields no entries; the summary then stays empty and the
  // expectations fail with their output, where an exception would hide it.
  std::string summary;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(logs + "/Backup", error))
    if (entry.path().extension() == ".summary") summary = TempDir::read(entry.path().string());
  EXPECT_NE(summary.find("Local backup operation failed."), std::string::npos) << summary;
  EXPECT_NE(summary.find(reason), std::string::npos) << summary;
  // All records are joined, so neither their number nor the order of the folder matters.
  std::string index;
  for (const auto& entry : std::filesystem::directory_iterator(logs + "/LOGXML", error))
    if (entry.path().extension() == ".xml") index += TempDir::read(entry.path().string());
  EXPECT_NE(index.find("<status>Failure</status>"), std::string::npos) << index;

  // The e-mail may follow the notice, hence another wait of up to 10 s.
  for (int i = 0; i < 400 && mails().empty(); ++i) std::this_thread::sleep_for(25ms);
  const auto sent = mails();
  ASSERT_EQ(sent.size(), 1u) << interactiveTrace();
  // The list is const, so at() is used; a missing field throws and fails the test.
  EXPECT_EQ(sent[0].at("EMAIL"), "carol@example.com");
  // Unlike the online backup's subject, this one carries no file counts.
  EXPECT_EQ(sent[0].at("SUBJECT"), "Local Backup Status Report [acct] [Failed Backup]");
}

}  // namespace
}  // namespace velmor::daemon
