#include "daemon/remote/PulledSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <mutex>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/remote/PulledContent.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace pulled_settings_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string gzippedBase64(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return velmor::DKUtility::getBase64EncodedStringFromString(out);
}

class RecordingStore : public ConsoleRecords {
 public:
  void updateSettingsInClient(const std::string& profile, const std::string& account, const Json& values) override {
    std::lock_guard lock(mutex);
    settings.push_back({{"profile", profile}, {"account", account}, {"values", values}});
  }
  void updateSchedulerDetailsInClient(const std::string&, const std::string&, const Json& item) override {
    std::lock_guard lock(mutex);
    schedules.push_back(item);
  }
  void saveDedupBackupsetData(const std::vector<std::string>& paths, const std::string&, const std::string&) override {
    std::lock_guard lock(mutex);
    dedupSets.push_back(paths);
  }
  std::mutex mutex;
  std::vector<Json> settings, schedules;
  std::vector<std::vector<std::string>> dedupSets;
};

class PulledSettingsTest : public ::testing::Test {
 protected:
  PulledSettingsTest()
      : resource_(platform::PlistDict{{"ApplicationSupportFolderPath", "%@/.local/share/velmor"},
                                      {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
                                      {"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
                                      {"ConsoleLocalBackupsetCopyPath", "%@/.local/share/velmor/%@/TempLocalBackupSet.plist"},
                                      {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
                                      {"ApplicationName", "Velmor"},
                                      {"VolumesRoot", dir.file("media")}}) {
    fs::create_directories(home + "/Documents/Work");
    fs::create_directories(dir.file("media/Disk/Photos"));
    fs::create_directories(dir.file("media/Gone/Old"));
    fs::create_directories(dir.file("other/Secrets"));
    host.store = store;
    host.typeOfUser = [this](const std::string&) { return userType; };
    host.sendToApplication = [this](const Json& message, int tag, const std::string& profile, const std::string& account) {
      sent.push_back({{"message", message}, {"tag", tag}, {"profile", profile}, {"account", account}});
    };
    host.restartEnumerationAndBackup = [this](const Json& details) { restarts.push_back(details); };
    host.isOnMountedVolume = [this](const std::string& path) {
      return platform::Paths::isInside(path, dir.file("media/Disk"));
    };
  }

  PulledSettings applier() { return PulledSettings(host, OperationProfile{"alice", home, ::geteuid(), ::getegid()}, "acct"); }
  std::string referenceFile(const std::string& name) { return home + "/.local/share/velmor/acct/" + name; }
  std::vector<std::string> referencePaths(const std::string& name) {
    std::vector<std::string> paths;
    const auto value = platform::PropertyList::readFile(referenceFile(name));
    if (value && value->asArray())
      for (const auto& entry : *value->asArray()) paths.push_back(entry.stringValue());
    return paths;
  }
  void writeReference(const std::string& name, const std::vector<std::string>& paths) {
    platform::PlistArray array(paths.begin(), paths.end());
    fs::create_directories(fs::path(referenceFile(name)).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(referenceFile(name), platform::PlistValue(array), 0600));
  }

  testsupport::TempDir dir;
  const std::string home = dir.file("home/alice");

 private:
  testsupport::TestResource resource_;

 protected:
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  PulledSettings::Host host;
  int userType = 1;
  std::vector<Json> sent, restarts;
};

TEST_F(PulledSettingsTest, BothContentFormsLoseTheirForeignPrefixAndBackslashes) {
  const std::string json = R"([{"path": "Disk1/home/alice/Work\\Files"}, {"path": "noslash"}, {"path": ""},
                               {"size": 3}, 7, {"path": "/home/alice/Plain"}])";
  EXPECT_EQ(PulledSettings::pathsOfCompressedForm(json),
            (std::vector<std::string>{"/home/alice/WorkFiles", "noslash", "/home/alice/Plain"}));
  EXPECT_TRUE(PulledSettings::pathsOfCompressedForm("{\"path\": \"/x\"}").empty());
  EXPECT_TRUE(PulledSettings::pathsOfCompressedForm(std::string(10000, '[') + std::string(10000, ']')).empty());

  const std::string text = "Disk1/home/alice/x\r\n\r\n\\\\/home/alice/y\\z\r\nrelative\r\nC:/home/C:/w";
  EXPECT_EQ(PulledSettings::pathsOfTextForm(text),
            (std::vector<std::string>{"/home/alice/x", "/home/alice/yz", "relative", "/home//w"}));
}

TEST_F(PulledSettingsTest, OnlyPathsInTheHomeOrOnAMountedVolumeThatTheUserReadsAreTaken) {
  fs::create_symlink(dir.file("other"), home + "/outside");
  fs::create_symlink(home + "/Documents", home + "/docs-link");
  struct Case {
    std::string path;
    bool taken;
  };
  const std::vector<Case> cases = {
      {home + "/Documents", true},
      {home + "//Documents/./Work/", true},
      {dir.file("media/Disk/Photos"), true},
      {dir.file("media/Gone/Old"), false},       // that volume is not mounted now
      {dir.file("media"), false},                // the volumes root itself
      {dir.file("other/Secrets"), false},        // another user's folder
      {"/etc", false},                           // a system folder
      {"/root", false},                          // root's home
      {"/", false},                              // the whole disk
      {home + "/Documents/../../bob", false},    // climbs out
      {home + "/Documents/..", false},           // even when it stays in
      {"Documents", false},                      // relative
      {"~/Documents", false},
      {home + "/outside/Secrets", false},        // a symlink out of the home
      {home + "/docs-link", false},              // no symlink is followed at all
      {home + "/Missing", false},
  };
  const auto taken = applier().confined([&] {
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path);
    return paths;
  }());
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.taken) expected.push_back(platform::Paths::standardize(c.path));
  EXPECT_EQ(taken, expected);
}

TEST_F(PulledSettingsTest, TheMergeKeepsTheWholeDiskWithVolumesAndFoldsPathsIntoTheirFolders) {
  struct Case {
    const char* what;
    std::vector<std::string> existing, received, merged;
  };
  const std::vector<Case> cases = {
      {"whole disk", {"/"}, {"/home/a/Documents", "/media/Disk/x"}, {"/", "/media/Disk/x"}},
      {"whole disk received", {"/home/a/Documents"}, {"/", "/media/Disk"}, {"/", "/media/Disk"}},
      {"inside an existing folder", {"/home/a/Documents"}, {"/home/a/Documents/x"}, {"/home/a/Documents"}},
      {"a received parent", {"/home/a/D/x", "/home/a/E"}, {"/home/a/D"}, {"/home/a/D", "/home/a/E"}},
      {"whole components only", {"/home/a/Docs"}, {"/home/a/Docs2"}, {"/home/a/Docs", "/home/a/Docs2"}},
      {"duplicates", {"/home/a/x"}, {"/home/a/x", "/home/a/y"}, {"/home/a/x", "/home/a/y"}},
      {"nothing received", {"/home/a/x"}, {}, {"/home/a/x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PulledSettings::filterBackupset(c.existing, c.received, "/media"), c.merged) << c.what;
}

TEST_F(PulledSettingsTest, APulledOnlineSetIsMergedWrittenAsTheUsersFileAnnouncedAndRestartsTheBackup) {
  writeReference("BackupSet.plist", {home + "/Documents"});
  userType = 2;
  const Json list = Json::array({{{"path", "Disk1" + home + "/Documents/Work"}},
                                 {{"path", "Disk1" + dir.file("media/Disk/Photos")}},
                                 {{"path", "/etc"}}});
  ASSERT_TRUE(applier().backupsetChanged(gzippedBase64(list.dump()), PulledSettings::kOnline));

  const std::vector<std::string> expected = {home + "/Documents", dir.file("media/Disk/Photos")};
  EXPECT_EQ(referencePaths("BackupSet.plist"), expected);
  struct stat info {};
  ASSERT_EQ(::stat(referenceFile("BackupSet.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  ASSERT_EQ(store->dedupSets.size(), 1u);
  EXPECT_EQ(store->dedupSets[0], expected);
  ASSERT_EQ(sent.size(), 1u);
  // The application hears of the session's own profile.
  EXPECT_EQ(sent[0]["message"], (Json{{"type", "RemoteManage"},
                                      {"data", {{"profile", "alice"}, {"UserName", "acct"}, {"ChannelType", "OnlineBackupSet"}}}}));
  EXPECT_EQ(sent[0]["tag"], 100);
  EXPECT_EQ(restarts, (std::vector<Json>{{{"userName", "acct"}, {"profileName", "alice"}, {"cancelType", 5}}}));
}

TEST_F(PulledSettingsTest, APulledLocalSetInTextFormGoesToTheSetAndItsWorkingCopyWithoutARestart) {
  ASSERT_TRUE(applier().backupsetChanged("X:" + home + "/Documents\r\n/etc/shadow", PulledSettings::kLocal));
  EXPECT_EQ(referencePaths("LocalBackupSet.plist"), std::vector<std::string>{home + "/Documents"});
  EXPECT_EQ(referencePaths("TempLocalBackupSet.plist"), std::vector<std::string>{home + "/Documents"});
  // Folders made for the files are the user's alone.
  for (const char* folder : {"/.local", "/.local/share", "/.local/share/velmor", "/.local/share/velmor/acct"}) {
    struct stat info {};
    ASSERT_EQ(::stat((home + folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(restarts.empty());
  EXPECT_TRUE(store->dedupSets.empty());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["message"]["data"]["ChannelType"], "LocalBackupSet");
}

TEST_F(PulledSettingsTest, ContentInflatingPastTheCapIsRefusedAndChangesNothing) {
  writeReference("BackupSet.plist", {home + "/Documents"});
  const std::string huge = "[" + std::string(PulledContent::kMaxText, ' ') + "]";
  EXPECT_FALSE(applier().backupsetChanged(gzippedBase64(huge), PulledSettings::kOnline));
  EXPECT_EQ(referencePaths("BackupSet.plist"), std::vector<std::string>{home + "/Documents"});
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(restarts.empty());
}

TEST_F(PulledSettingsTest, PulledSettingsKeepTheNickNameMergeExclusionsAndDropDefaultExclusions) {
  // root's home is a local user's home in every password database.
  const std::string rootHome = platform::Paths::homeDirectoryForUser("root").value_or("/root");
  fs::create_directories(home + "/VelmorLocal");
  const platform::PlistDict local{
      {"acct", platform::PlistDict{{"Partial File Exclusion",
                                    platform::PlistDict{{home + "/Documents", 1}, {home + "/VelmorLocal", 0},
                                                        {home + "/notes.txt\\", 1}}},
                                   {"User Profile Default Exclusion", platform::PlistDict{{home + "/Documents/Work", 1}}}}}};
  fs::create_directories(home + "/.config/velmor");
  ASSERT_TRUE(platform::PropertyList::writeFile(home + "/.config/velmor/Velmor.plist", platform::PlistValue(local), 0600));

  const std::string record = "<item txt_mpc=\"Their Mac\" chk_bkp=\"1\" lst_partexclude=\"/home/x/a.tmp1\r\n\r\n/home/x/b &amp; c/0\r\n\" "
                             "lst_fullexclude=\"" + rootHome + "/Library/Caches/1\r\n" + rootHome +
                             "/Library/Caches/x/1\r\n/Library/Logs/0\r\nz\r\n\"/>";
  applier().settingsChanged(record);

  ASSERT_EQ(store->settings.size(), 1u);
  const Json values = store->settings[0]["values"];
  EXPECT_EQ(store->settings[0]["profile"], "alice");
  EXPECT_FALSE(values.contains("txt_mpc"));
  EXPECT_EQ(values["chk_bkp"], "1");
  EXPECT_EQ(values["lst_partexclude"], home + "/Documents/1\r\n" + home + "/VelmorLocal0\r\n" + home +
                                           "/notes.txt1\r\n" + "\r\n/home/x/a.tmp1\r\n/home/x/b & c/0");
  EXPECT_EQ(values["lst_fullexclude"], rootHome + "/Library/Caches/x/1\r\n" + home + "/Documents/Work/1\r\n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["message"], (Json{{"type", "RemoteManage"},
                                      {"data", {{"ChannelType", "Settings"}, {"profile", "alice"}, {"UserName", "acct"}}}}));
}

TEST_F(PulledSettingsTest, ExclusionValuesAreFoundInAnyCaseAndAbsentOnesStayOut) {
  EXPECT_EQ(PulledSettings::getContent("<item LST_PARTEXCLUDE =\"a1\r\nb0\"/>"), "\r\na1\r\nb0");
  EXPECT_EQ(PulledSettings::getContent("<item lst_partexclude=\"\r\n\"/>"), "");
  EXPECT_EQ(PulledSettings::getContent("<item other=\"1\"/>"), std::nullopt);
  EXPECT_EQ(PulledSettings::getContentFullExclude("<item lst_fullexclude=\"0\"/>"), "0");
  EXPECT_EQ(PulledSettings::getContentFullExclude("<item lst_fullexclude=\"\"/>"), std::nullopt);

  applier().settingsChanged("<item chk_bkp=\"0\" lst_fullexclude=\"0\"/>");
  applier().settingsChanged("not a record");
  ASSERT_EQ(store->settings.size(), 1u);
  EXPECT_FALSE(store->settings[0]["values"].contains("lst_partexclude"));
  EXPECT_EQ(store->settings[0]["values"]["lst_fullexclude"], "");
}

TEST_F(PulledSettingsTest, ScheduleItemsAreNamedForTheProfilesSetsAndNotificationItemsForBoth) {
  applier().schedulerChanged(
      "garbage<item bksetname=\"Default BackupSet_bob\" freq=\"2\"/>\r\n<item misssch=\"1\" bksetname=\"x\"/>\r\n"
      "<item bksetname=\"LocalBackupSet_bob\" desknoti=\"0\"/>");
  ASSERT_EQ(store->schedules.size(), 5u);
  EXPECT_EQ(store->schedules[0], (Json{{"bksetname", "Default BackupSet_alice"}, {"freq", "2"}}));
  EXPECT_EQ(store->schedules[1], (Json{{"bksetname", "Default BackupSet_alice"}, {"misssch_mac", "1"}}));
  EXPECT_EQ(store->schedules[2], (Json{{"bksetname", "LocalBackupSet_alice"}, {"misssch_mac", "1"}}));
  EXPECT_EQ(store->schedules[3], (Json{{"bksetname", "Default BackupSet_alice"}, {"desknoti_mac", "0"}}));
  EXPECT_EQ(store->schedules[4], (Json{{"bksetname", "LocalBackupSet_alice"}, {"desknoti_mac", "0"}}));
}

}  // namespace pulled_settings_test
}  // namespace velmor::daemon
