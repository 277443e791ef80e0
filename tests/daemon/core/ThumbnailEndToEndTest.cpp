// What an online backup through the VelmorDaemon program sends after the set's own files: each uploaded
// image's three thumbnails, uploaded with the thumbnail option and no work folder left behind, and the
// extended attributes of a backup folder's entries in list files beside those entries. The daemon is a
// child on a temporary resource; the profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/foundation/VDXattrWrapper.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Size = std::pair<int, int>;
using namespace std::chrono_literals;
using testsupport::TempDir;

class ThumbnailEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({
            {"ExecuterPathZTS", testsupport::StandInUtility::program()},
            {"ImageToolPath", testsupport::TestImages::imageTool()}}))
      GTEST_SKIP() << *why;
    ASSERT_TRUE(fs::exists(testsupport::TestImages::imageTool())) << "build the velmor_imgtool target first";
    // Points the daemon at a file inside the profile's home, which lets the first test name the
    // signed-in account by writing that file before the start.
    ASSERT_TRUE(setResourceValues({{"LastUserLoginDetailsFilePath", home(".config/velmor/LastLoginDetails.plist")}}));
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    // This folder name becomes the first part of the paths on the server: a local
    // /x/pictures/a.jpg is looked up there as /TestMac/x/pictures/a.jpg.
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    makeAccount();
  }

  std::string rootUserFolder() const { return dir_.file("var/lib/velmor/users/acct"); }
  // Writes the account's files as the profile's user would own them. The backup set holds only the
  // pictures folder; a test that needs another set overwrites BackupSet.plist before the daemon
  // starts.
  void makeAccount() {
    ownedPlist(
        ".config/velmor/acct/LoginDetails.plist",
        platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".config/velmor/Velmor.plist", platform::PlistValue(platform::PlistDict{}));
    ownedPlist(".local/share/velmor/acct/BackupSet.plist",
               platform::PlistValue(platform::PlistArray{home("pictures")}));
  }

  // Starts the daemon, greets it as the application does and backs the set up online by hand: the
  // completion message (empty, with a failure, when none came).
  Json backUpOnline() {
    // Port 0 means the daemon did not come up. The caller's const lookup of operationData in the
    // null result then throws, which ends the test.
    const std::uint16_t port = start();
    if (port == 0) return {};
    testsupport::DaemonClient app(port);
    EXPECT_TRUE(
        app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
    EXPECT_TRUE(app.sendMessage("clientCoreOperation", {{"userName", "acct"},
                                                        {"profileName", profile_->name()},
                                                        {"operationStartType", 0},
                                                        {"serverType", 0},
                                                        {"actionType", 0},
                                                        {"operationType", 0},
                                                        {"operationDetailedType", 0}}));
    // Other messages are read and dropped until the completion comes. The 60 seconds apply to each
    // read, so a long backup passes as long as messages keep arriving.
    while (true) {
      const auto message = app.read(60s);
      if (!message) {
        ADD_FAILURE() << "no completion; trace:\n"
                      << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
        return {};
      }
      // The type is compared first, so progressType is looked up only in progress messages.
      if ((*message)["type"] == "operationProgress" && (*message)["progressType"].get<int>() == 6)
        return *message;
    }
  }

  // The thumbnails on the server, by image name and suffix: their sizes from the frame headers.
  std::map<std::string, Size> storedThumbnails() const {
    // Keyed by the file name alone, without the folder: two images of the same name in different
    // folders would share an entry, so the test's image names have to differ.
    std::map<std::string, Size> found;
    // With an error code, a folder that does not exist yet gives an empty walk instead of an
    // exception, so the polling can begin before the first upload.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.find("_TH") == std::string::npos) continue;
      // A file whose size cannot be read is left out, so the map stays unequal to the expected one
      // and the polling goes on.
      if (const auto size = testsupport::TestImages::jpegSize(TempDir::read(entry.path().string())))
        found[name] = *size;
    }
    return found;
  }
  // Looks only at the direct entries of the account's folder; when that folder is missing, nothing
  // counts as left.
  bool workFolderLeft() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(rootUserFolder(), error))
      if (entry.path().filename().string().starts_with("Thumbs_")) return true;
    return false;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(ThumbnailEndToEndTest, TheImagesOfAnOnlineBackupGetTheirThreeThumbnailsOnTheServer) {
  fs::create_directories(home("pictures"));
  own(home("pictures"));
  ASSERT_TRUE(testsupport::TestImages::writeJpeg(home("pictures/wide.jpg"), 1600, 1200, profile_->name()));
  ASSERT_TRUE(testsupport::TestImages::writeJpeg(home("pictures/little.JPEG"), 100, 80, profile_->name()));
  ASSERT_TRUE(testsupport::TestImages::writePng(home("pictures/square.png"), 500, 500));
  own(home("pictures/square.png"));
  // The whole map is compared below, so a thumbnail made for this file would be an extra entry and
  // fail the test.
  std::ofstream(home("pictures/notes.txt")) << "no image";
  own(home("pictures/notes.txt"));

  // A work folder an earlier run left: start-up removes the signed-in account's.
  ownedPlist(".config/velmor/LastLoginDetails.plist", platform::PlistDict{{"VelmorUsername", "acct"}});
  // The name begins with Thumbs_, so workFolderLeft reports this folder until the daemon has
  // removed it.
  fs::create_directories(rootUserFolder() + "/Thumbs_01-02-2026-10-00-00.000_0/home");
  std::ofstream(rootUserFolder() + "/Thumbs_01-02-2026-10-00-00.000_0/home/old.jpg_THINT") << "old";

  const Json completion = backUpOnline();
  ASSERT_EQ(completion["operationData"]["completionStatus"], 0) << completion.dump();

  // THINT keeps the proportions within 1280: 1600 by 1200 shrinks by 0.8 to 1280 by 960. THSML and
  // THTIN are squares of 135 and 40 for the larger images. Nothing is enlarged: 100 by 80 stays as
  // it is for THINT and THSML, and only THTIN, smaller than both sides, becomes 40 by 40.
  const std::map<std::string, Size> expected{
      {"wide.jpg_THINT", {1280, 960}},  {"wide.jpg_THSML", {135, 135}},   {"wide.jpg_THTIN", {40, 40}},
      {"little.JPEG_THINT", {100, 80}}, {"little.JPEG_THSML", {100, 80}}, {"little.JPEG_THTIN", {40, 40}},
      {"square.png_THINT", {500, 500}}, {"square.png_THSML", {135, 135}}, {"square.png_THTIN", {40, 40}},
  };
  // The last batch goes up after the backup's end, on its own thread.
  for (int i = 0; i < 4800 && (storedThumbnails() != expected || workFolderLeft()); ++i)
    std::this_thread::sleep_for(50ms);
  // The wait gives up after 4800 pauses of 50 ms, four minutes in all. Both conditions are checked
  // again one by one to show which of them failed.
  EXPECT_EQ(storedThumbnails(), expected) << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
  EXPECT_FALSE(workFolderLeft()) << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
  EXPECT_EQ(storedThumbnails().count("old.jpg_THINT"), 0u);

  // They went up in one run of the utility with the thumbnail option, beside the images.
  int thumbnailRuns = 0;
  for (int n = 1; n <= standIn_.callCount(); ++n) {
    const auto call = standIn_.call(n);
    if (std::find(call->arguments.begin(), call->arguments.end(), "--thumbnail") == call->arguments.end())
      continue;
    ++thumbnailRuns;
    // Searched as a part of the text, so the list may put a folder prefix before the path.
    EXPECT_NE(call->inputList.find(home("pictures/wide.jpg_THINT")), std::string::npos) << call->inputList;
  }
  // Three images with three thumbnails each make nine files, and all of them have to share a
  // single run.
  EXPECT_EQ(thumbnailRuns, 1);
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", "/TestMac" + home("pictures/wide.jpg_THSML"))));
}

TEST_F(ThumbnailEndToEndTest, TheAttributesOfABackupFoldersEntriesGoUpInListsBesideThem) {
  const std::string backups = home("tm/Backups.backupdb");
  fs::create_directories(backups + "/A");
  std::ofstream(backups + "/A/B") << "b";
  std::ofstream(backups + "/D") << "d";
  // The files were created by root. The empty string stands for the backup folder itself.
  for (const char* path : {"/A/B", "/D", "/A", ""}) own(backups + path);
  // D and B get an attribute and the folder A gets none, so the lists can be checked for both
  // kinds of entry.
  if (!VDXattrWrapper::setData("d-value", "user.d", backups + "/D", false) ||
      !VDXattrWrapper::setData("b-value", "user.b", backups + "/A/B", false))
    GTEST_SKIP() << "the temporary folder's file system refuses user attributes";
  // Replaces the set written by makeAccount, and so has to come before backUpOnline starts the
  // daemon.
  ownedPlist(".local/share/velmor/acct/BackupSet.plist",
             platform::PlistValue(platform::PlistArray{home("pictures"), backups}));
  fs::create_directories(home("pictures"));
  own(home("pictures"));

  const Json completion = backUpOnline();
  ASSERT_EQ(completion["operationData"]["completionStatus"], 0) << completion.dump();

  // The lists go up on a thread of their own after the end: one per entry, where the entries go.
  const std::string listOfD = standIn_.stored("acct", "/TestMac" + backups + "/.__D.idxlist");
  const std::string listOfA = standIn_.stored("acct", "/TestMac" + backups + "/.__A.idxlist");
  // Waits for at most 1200 pauses of 50 ms, one minute.
  for (int i = 0; i < 1200 && !(fs::exists(listOfD) && fs::exists(listOfA)); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(listOfD)) << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
  ASSERT_TRUE(fs::exists(listOfA));
  // Gives nullopt when the file is no property list or has no dictionary under the key, and an
  // empty map when the entry is there without attributes.
  const auto attributes = [](const std::string& path, const std::string& key) {
    std::map<std::string, std::string> found;
    const auto list = platform::PropertyList::parse(TempDir::read(path));
    const auto* dict = list ? list->asDict() : nullptr;
    // Without a dictionary this iterator belongs to no container; the test of dict in the next
    // line comes first and keeps it from being compared.
    const auto entry = dict ? dict->find(key) : platform::PlistDict::const_iterator();
    if (!dict || entry == dict->end() || !entry->second.asDict()) return std::optional<decltype(found)>();
    for (const auto& [name, value] : *entry->second.asDict())
      if (const auto* data = value.asData()) found[name] = std::string(data->bytes.begin(), data->bytes.end());
    return std::optional(found);
  };
  using Set = std::map<std::string, std::string>;
  EXPECT_EQ(attributes(listOfD, "D"), std::optional(Set{{"user.d", "d-value"}}));
  // A has no attributes but must still be listed: an empty set passes, a missing entry gives
  // nullopt and fails.
  EXPECT_EQ(attributes(listOfA, "A"), std::optional(Set{}));
  // B lies inside A, so its attributes are looked up in A's list under B's own name.
  EXPECT_EQ(attributes(listOfA, "B"), std::optional(Set{{"user.b", "b-value"}}));
}

}  // namespace
}  // namespace velmor::daemon
