/*
 * Covers the record databases kept on a backup drive: the background tick that merges waiting
 * change files into them, and the requests that delete records from them. A profile's
 * DestinationDrive.plist names the drive, and the database lies below it in a folder for the
 * account; accounts of type 2 have one more folder level per computer. The fixture answers the
 * questions about mounts and profiles from its own sets and collects the notices, so a test
 * decides which drives exist and can see whose profile was looked up. Tests make databases and
 * change files on disk, run a tick or a request, and read the remaining names back.
 */
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "common/db/Database.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "daemon/console/LocalDestinationRecords.h"
#include "tests/daemon/console/RecordDatabaseFixture.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;
using velmor::daemon::LocalDestinationRecords;

class LocalDestinationRecordsTest : public RecordDatabaseTest {
 protected:
  LocalDestinationRecordsTest()
      : records_(
            host_, [this](std::string_view path) { return mounted_.count(std::string(path)) > 0; },
            [this](std::string_view user) -> std::optional<platform::ProfileFiles::Profile> {
              // Noting each lookup lets a test prove that a request for one profile did not ask
              // for another. The current user and group are given as owner, since the test's files
              // belong to them.
              asked_.insert(std::string(user));
              return platform::ProfileFiles::Profile{homeOf(std::string(user)), ::geteuid(), ::getegid()};
            },
            [this](const std::string& name) { notices_.push_back(name); }) {
    // The console user and the last signed-in account are different things: ann is the profile
    // whose files are read, acct the account looked for in them.
    host_.consoleUser = "ann";
    host_.lastLogin = PlistDict{{"VelmorUsername", "acct"}};
  }
  std::string homeOf(const std::string& user) const { return dir_.path() + "/homes/" + user; }
  std::string drive(const std::string& name) const { return dir_.path() + "/media/" + name; }
  // The profile's destination file names the drive.
  void destinationFile(const std::string& profile, const std::string& account, const std::string& drivePath) {
    // The trailing line break has to be stripped by the reader; the tick test compares the noted
    // destination with the bare drive path.
    dir_.write("homes/" + profile + "/.local/share/velmor/" + account + "/DestinationDrive.plist", drivePath + "\n");
  }
  std::string databaseFolder(const std::string& drivePath, const std::string& account, const std::string& sub = "") {
    return drivePath + "/Velmor/" + account + "/LDB" + (sub.empty() ? "" : "/" + sub);
  }
  // ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
  // goes on after a failure here.
  void makeDatabase(const std::string& folder, const std::string& account, const std::vector<std::string>& files) {
    fs::create_directories(folder);
    velmor::LocalDBQueueWrapper index(folder + "/" + account + ".dkenc", false);
    std::vector<velmor::LocalIndexEntry> entries;
    for (const auto& path : files) entries.push_back({path, "", "2026/01/01", "5", "1", "fid", "Mac", "enc"});
    ASSERT_TRUE(index.localDBInsertOperation(entries));
  }
  // A finished change file of the destination's form, adding the paths.
  std::string changeFile(const std::string& folder, const std::vector<std::string>& paths) {
    velmor::LocalVDDatabaseWrapper progress;
    progress.setPause([](std::chrono::milliseconds) {});
    // EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function that has a value to
    // give back.
    EXPECT_TRUE(progress.initializeDatabaseAtPath(folder, "", false));
    for (const auto& path : paths)
      EXPECT_TRUE(progress.insertRecord({path, "2026/01/02", 7, "NA", "", 0, "NA", "NA", 1, "fid", "Mac", "enc"}, false,
                                        false));
    progress.commitTransaction();
    // The name is asked for while the wrapper is still open. The finished change file has that
    // name without its last extension, so a path ending in x.tmp would be returned ending in x.
    const std::string made = progress.tempFilePath();
    progress.unInitializeDatabase();
    return made.substr(0, made.rfind('.'));
  }
  // Names come back sorted and in the single quotes they are stored with, so a.txt is compared as
  // 'a.txt'. The list is also empty when the database does not open.
  std::vector<std::string> files(const std::string& folder, const std::string& account) {
    std::vector<std::string> names;
    velmor::Database db(folder + "/" + account + ".dkenc");
    if (!db.open()) return names;
    auto rs = db.executeQuery("SELECT NAME FROM dkfile ORDER BY NAME");
    while (rs && rs->next()) names.push_back(rs->stringForColumnIndex(0));
    return names;
  }
  // Each inner pair starts with a string, so the JSON library builds an object from the list, with
  // the paths as an array under deleteArray.
  nlohmann::json request(const std::string& profile, std::vector<std::string> paths, const std::string& account = "acct") {
    return {{"deleteArray", paths}, {"UserName", account}, {"Profile", profile}, {"Location", "Local"}};
  }

  std::set<std::string> mounted_;
  std::set<std::string> asked_;
  std::vector<std::string> notices_;
  // Declared last, because its callbacks use the sets and the list above: those are built before
  // it and destroyed after it.
  LocalDestinationRecords records_;
};

TEST_F(LocalDestinationRecordsTest, TheTicksMergeOnlyIntoMountedDestinationsThatTheFilesName) {
  // The current account differs from the last signed-in one, so a tick has two databases to look
  // after, both on the same drive.
  host_.velmorUser = "other";
  const std::string mine = databaseFolder(drive("Disk"), "acct");
  const std::string theirs = databaseFolder(drive("Disk"), "other");
  makeDatabase(mine, "acct", {"/tree/a.txt"});
  makeDatabase(theirs, "other", {"/tree/x.txt"});
  const std::string waitingMine = changeFile(mine, {"/tree/b.txt"});
  const std::string waitingTheirs = changeFile(theirs, {"/tree/y.txt"});
  destinationFile("ann", "other", drive("Disk"));

  // No destination file for the last signed-in account: nothing, not even for the current account.
  records_.updateLocalDBinBackground();
  EXPECT_TRUE(fs::exists(waitingTheirs));

  // A destination file, but the drive is not mounted: no merge, the destination is still noted.
  destinationFile("ann", "acct", drive("Disk"));
  records_.updateLocalDBinBackground();
  EXPECT_TRUE(fs::exists(waitingMine));
  // The path is noted even though the drive is absent, so noting a destination must not depend on
  // the mount check.
  EXPECT_EQ(records_.mLocalBackupDestinatioPath(), drive("Disk"));

  mounted_.insert(drive("Disk"));
  records_.updateLocalDBinBackground();
  EXPECT_FALSE(fs::exists(waitingMine));
  EXPECT_FALSE(fs::exists(waitingTheirs));
  EXPECT_EQ(files(mine, "acct"), (std::vector<std::string>{"'a.txt'", "'b.txt'"}));
  EXPECT_EQ(files(theirs, "other"), (std::vector<std::string>{"'x.txt'", "'y.txt'"}));
  // Two notices over all three ticks, as many as there were databases merged.
  EXPECT_EQ(notices_.size(), 2u);

  // A dedup account's destination is never merged here.
  services_->setTypeOfUser("acct", 2);
  const std::string later = changeFile(mine, {"/tree/c.txt"});
  records_.updateLocalDBinBackground();
  EXPECT_TRUE(fs::exists(later));
}

TEST_F(LocalDestinationRecordsTest, ADeleteRemovesTheFileAndTheFolderWithEverythingBelowIt) {
  mounted_.insert(drive("Disk"));
  destinationFile("ann", "acct", drive("Disk"));
  const std::string folder = databaseFolder(drive("Disk"), "acct");
  makeDatabase(folder, "acct", {"/tree/a.txt", "/tree/sub/b.txt", "/tree/sub/deep/c.txt", "/tree/subway.txt"});
  // Waiting changes are merged first, so a file they add can be deleted at once.
  changeFile(folder, {"/tree/sub/new.txt"});
  records_.deleteRecordInLocalDB(request("ann", {"/tree/sub/", "/tree/a.txt"}));
  EXPECT_EQ(files(folder, "acct"), std::vector<std::string>{"'subway.txt'"});
}

TEST_F(LocalDestinationRecordsTest, ADedupRequestNamesOnePlainFolderOfTheDestination) {
  services_->setTypeOfUser("acct", 2);
  mounted_.insert(drive("Disk"));
  destinationFile("ann", "acct", drive("Disk"));
  const std::string base = databaseFolder(drive("Disk"), "acct");
  makeDatabase(base + "/Mac", "acct", {"/Mac/tree/a.txt"});
  // Two more databases stand where a wrongly resolved name could lead: one behind the link, one in
  // the LDB folder itself. Both must still hold their row after the refused requests.
  makeDatabase(dir_.path() + "/elsewhere", "acct", {"/x/a.txt"});
  fs::create_symlink(dir_.path() + "/elsewhere", base + "/Linked");
  makeDatabase(base, "acct", {"/x/a.txt"});
  // The parts .. and . would leave the level of the computer folders, / and // name no folder at
  // all, Linked is a link rather than a plain folder, and Missing does not exist.
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"/../x/a.txt"}, {"/./a.txt"}, {"/"}, {"//"}, {"/Linked/a.txt"}, {"/Missing/a.txt"}}) {
    records_.deleteRecordInLocalDB(request("ann", refused));
    EXPECT_EQ(files(base + "/Mac", "acct"), std::vector<std::string>{"'a.txt'"}) << refused.front();
  }
  EXPECT_EQ(files(base, "acct"), std::vector<std::string>{"'a.txt'"});
  EXPECT_EQ(files(dir_.path() + "/elsewhere", "acct"), std::vector<std::string>{"'a.txt'"});

  records_.deleteRecordInLocalDB(request("ann", {"/Mac/tree/a.txt"}));
  EXPECT_TRUE(files(base + "/Mac", "acct").empty());
}

TEST_F(LocalDestinationRecordsTest, ARequestOfOneProfileNeverReadsOrChangesAnothers) {
  mounted_.insert(drive("Disk"));
  destinationFile("ann", "acct", drive("Disk"));
  const std::string folder = databaseFolder(drive("Disk"), "acct");
  makeDatabase(folder, "acct", {"/tree/a.txt"});
  records_.deleteRecordInLocalDB(request("bob", {"/tree/a.txt"}));
  // Only ann has a destination file at this point. The lookup set shows that bob's request did not
  // fall back to her profile.
  EXPECT_EQ(asked_, std::set<std::string>{"bob"});
  EXPECT_EQ(files(folder, "acct"), std::vector<std::string>{"'a.txt'"});

  // Bob's own destination is used, both times, whatever the console user's says.
  destinationFile("bob", "acct", drive("Bob"));
  mounted_.insert(drive("Bob"));
  // Both drives hold the same path for the same account, so the database that loses the row shows
  // whose destination was used.
  makeDatabase(databaseFolder(drive("Bob"), "acct"), "acct", {"/tree/a.txt"});
  records_.deleteRecordInLocalDB(request("bob", {"/tree/a.txt"}));
  EXPECT_TRUE(files(databaseFolder(drive("Bob"), "acct"), "acct").empty());
  EXPECT_EQ(files(folder, "acct"), std::vector<std::string>{"'a.txt'"});
  // A link on the way out of the destination is not followed.
  const std::string away = dir_.path() + "/away";
  makeDatabase(away + "/Velmor/acct/LDB", "acct", {"/tree/a.txt"});
  fs::create_directories(drive("Linked"));
  fs::create_symlink(away + "/Velmor", drive("Linked") + "/Velmor");
  destinationFile("bob", "acct", drive("Linked"));
  records_.deleteRecordInLocalDB(request("bob", {"/tree/a.txt"}));
  EXPECT_EQ(files(away + "/Velmor/acct/LDB", "acct"), std::vector<std::string>{"'a.txt'"});
  destinationFile("bob", "acct", drive("Bob"));
  // A missing database is not made by a request.
  records_.deleteRecordInLocalDB(request("bob", {"/tree/a.txt"}, "nobody"));
  EXPECT_FALSE(fs::exists(databaseFolder(drive("Bob"), "nobody")));
}

}  // namespace
}  // namespace consoletest
