// The older in-controller driver's backup start, as the continuous-backup start or a scheduled job calls
// it: a storage-service account of a throwaway profile user backs up a tree of that user's through the
// storage-utility stand-in (both engines, as that user), and the checks that fail a job before any file
// work; an rsync account's folder restore and quota check run against the rsync server's stand-in through
// the job's own tunnel. Runs only as root.
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyJobDriverFixture.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {
namespace {

using namespace legacy_driver_test;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

// Runs one backup with real user ids and looks at it twice: the job folder while the engines still
// work, then the stored files, the monitors' messages and the job's end. The paths fall into three
// groups that must not be mixed up: listed and stored, listed but not stored, and left out of the
// lists.
TEST_F(LegacyJobDriverTest, AnOnlineBackupListsTheTreeAndBothEnginesStoreItAsTheProfilesUser) {
  // The stored folder name becomes the remote destination: a file at /x/a.txt is looked for below
  // under /TestMac/x/a.txt, and both engines get a last argument that ends in TestMac/.
  writePlist(dir_.file("state/MultiplePCState.plist"),
             {{"acct", PlistDict{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "TestMac"}}}});
  const std::vector<std::string> files{ownedFile("tree/a.txt", "a"), ownedFile("tree/b c.txt", "bb"),
                                       ownedFile("tree/sub/d.txt", "ddd"), ownedFile("tree/sub/e.txt", "e")};
  // An input list holds one path per line, so a name with a line break would read back as two
  // paths. The returned path is left out of `files` on purpose, because this one is expected among
  // the skipped files instead.
  ownedFile("tree/line\nbreak.txt", "x");
  // A file of root's that the profile's user may not read, and a folder the user may not open.
  const std::string secret = home("tree/root-only.txt");
  // The test runs as root and does not hand this file over, so with mode 0600 the profile's user
  // can see the name in the folder but cannot open the file. That is the difference between being
  // listed and being stored.
  std::ofstream(secret) << "root";
  ::chmod(secret.c_str(), 0600);
  ASSERT_EQ(::chown(home("tree").c_str(), profile_->uid(), profile_->gid()), 0);
  // Made by root and cut down to 0700 afterwards, so the walk, which has the user's rights, cannot
  // look inside. The hidden file must therefore turn up neither in the lists nor among the skipped
  // files.
  fs::create_directories(home("tree/closed"));
  std::ofstream(home("tree/closed/hidden.txt")) << "h";
  ::chmod(home("tree/closed").c_str(), 0700);

  // Half a second a file: the job is still running when its folder is looked at.
  standIn_->setScript("slow 500\n");
  // The path object comes before the driver because the driver works on it; locals are destroyed
  // in reverse order, so the driver goes first. The tests also read the job's shared state, such
  // as mIsRunning, through this object.
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // True means only that the job was taken on. The walk, the writing of the lists and the engines'
  // starts come later, and a failure there shows in lastFailure() and not in this return value.
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  // A second start while the job runs changes nothing.
  EXPECT_FALSE(driver.ExecuteBackup(job({home("tree")})));
  // Lists, skipped files and failures may be read once this returns, since the work begun by
  // ExecuteBackup has then got as far as starting the engines. Reading them earlier would race
  // with the walk.
  driver.waitForStarts();
  // The running job's folder is the profile user's own.
  struct stat st {};
  // This has to happen before the job ends, because a finished job removes its schedule folder.
  // With five listed files, at half a second each and two engines, one engine has at least three
  // files and so about a second and a half of work.
  ASSERT_EQ(::stat(dir_.file("state/users/acct/Processfiles/schedule").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_FALSE(driver.lastFailure()) << *driver.lastFailure();
  // Two engines take one list each at once, so two lists are written and none is left waiting.
  // Lists wait only when a set is too large for one pair.
  ASSERT_EQ(driver.writtenLists().size(), 2u);
  EXPECT_TRUE(driver.pendingLists().empty());
  EXPECT_EQ(driver.skippedFiles(), std::vector<std::string>{home("tree/line\nbreak.txt")});
  ASSERT_TRUE(callsMade(2));

  std::set<std::string> listed;
  for (int n = 1; n <= 2; ++n) {
    const auto call = standIn_->call(n);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->uid, std::optional<uid_t>(profile_->uid())) << n;
    EXPECT_EQ(call->arguments.back(), "acct@127.0.0.1::dunmeer/TestMac/");
    // A process's arguments can be read by other users of the machine, so the account's password
    // must not appear in one of them.
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("pw-job"), std::string::npos);
    std::istringstream lines(call->inputList);
    for (std::string line; std::getline(lines, line);) listed.insert(line);
  }
  // Every file the user may see was listed once; what the user may read was stored. A folder the user may
  // not open was not walked, and a file of root's in the user's folder was listed but not read.
  std::set<std::string> expected(files.begin(), files.end());
  // Root's file belongs to the expected lists although it cannot be read: the walk needs only the
  // folder's entry to list it, and the failure comes when the engine tries to open it.
  expected.insert(secret);
  EXPECT_EQ(listed, expected);
  for (const std::string& file : files)
    EXPECT_EQ(TempDir::read(standIn_->stored("acct", "/TestMac" + file, "dunmeer")), TempDir::read(file)) << file;
  EXPECT_FALSE(TempDir::exists(standIn_->stored("acct", "/TestMac" + secret, "dunmeer")));

  // The monitors heard of the start, and the job ends once.
  ASSERT_TRUE(waitFor([&] { return driver.ends().size() == 1; }));
  const std::vector<std::string> started{"Progress/100", "ScheduledBackupStatus/4", "SetToolTip/2", "Progress/100"};
  const auto heard = host_.monitors();
  ASSERT_GE(heard.size(), started.size());
  // Only the first four messages have a fixed order. Further messages depend on how fast the
  // engines run, so the comparison stops at the length of `started`.
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(started.size())), started);
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Success"}));
  // ... and of its end: no scheduled backup is in progress and nothing is paused any more.
  const auto ended = std::find(heard.begin() + static_cast<std::ptrdiff_t>(started.size()), heard.end(),
                               "ScheduledBackupStatus/4");
  // The search began after the opening messages, because ScheduledBackupStatus/4 is also the
  // second of those. Searched from the beginning, the message of the start would pass for the one
  // of the end.
  ASSERT_NE(ended, heard.end()) << ::testing::PrintToString(heard);
  // Searching on from `ended` fixes the order as well: the resume state has to follow the status
  // message, not merely occur somewhere.
  EXPECT_NE(std::find(ended, heard.end(), "SetResumeState/8"), heard.end()) << ::testing::PrintToString(heard);
  EXPECT_EQ(path.state().pauseButton.tag, 1);
  EXPECT_EQ(path.state().pauseButton.title, " ");
}

// One driver goes through several refused starts in a row. Each must leave it free to take the
// next job, and the later checks depend on no engine and no job folder having come from the
// earlier ones.
TEST_F(LegacyJobDriverTest, AJobFailsBeforeAnyFileWorkWithItsReasonAndTheNextOneRuns) {
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  EXPECT_FALSE(driver.ExecuteBackup(job({})));
  EXPECT_EQ(driver.lastFailure(), std::string(LegacyJobDriver::kEmptyBackupSet));
  // A refused start must give up the running mark again, or the following calls would be turned
  // away as second starts and not for their own reasons.
  EXPECT_FALSE(path.state().mIsRunning);

  // An account the profile's own login details do not name.
  LegacyBackupJob other = job({home("tree")});
  // The set is valid here, so the account name is the one thing that can make this start fail.
  other.account = "bob";
  EXPECT_FALSE(driver.ExecuteBackup(other));
  EXPECT_NE(driver.lastFailure()->find("login details"), std::string::npos) << *driver.lastFailure();
  LegacyBackupJob nobody = job({home("tree")});
  nobody.profile = "no-such-user-x";
  EXPECT_FALSE(driver.ExecuteBackup(nobody));

  // An rsync account without the secure tunnel never starts an engine.
  fs::remove(dir_.file("state/users/acct/ZtsUserDetails.plist"));
  // With the storage-service details removed and a server name given in these, the account counts
  // as an rsync account, and such an account has to go through the tunnel.
  writeLoginDetails({{"VelmorUsername", "acct"}, {"Username", "acct"}, {"serverName", "127.0.0.1"},
                     {"VelmorPassword", velmor::encryptedString("pw-job")}});
  // SKeyL set to false switches the secure transfer off. For an rsync account this has to end in a
  // refusal, not in a transfer without the tunnel.
  writePlist(dir_.file("state/DaemonPreferences.plist"), {{"SKeyL", false}});
  ownedFile("tree/a.txt", "a");
  EXPECT_FALSE(driver.ExecuteBackup(job({home("tree")})));
  EXPECT_NE(driver.lastFailure()->find(LegacyJobDriver::kTunnelRequired), std::string::npos);
  // No first call exists, so neither this job nor one of the refused jobs before it reached an
  // engine.
  EXPECT_FALSE(standIn_->call(1));
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles")));
}

// Runs one small backup for each way the per-computer entry can look, and checks that the job, the
// engine's remote argument, the thumbnail manager and the stored entry agree on the folder.
TEST_F(LegacyJobDriverTest, EachComputerWithoutAStoredFolderNameGetsItsOwnAndItsThumbnailsGoThere) {
  const std::string state = dir_.file("state/MultiplePCState.plist");
  const std::string file = ownedFile("tree/a.txt", "a");
  // The expected name is worked out from this machine's own name with the product's function, so
  // the test holds on a machine of any name. It must not be empty, or the own folder could not be
  // told from the root.
  const std::string own = velmor::getRemoteFolderName(DKUtility::currentMachineName());
  ASSERT_FALSE(own.empty());
  const struct {
    PlistDict entry;
    // The destination follows from both keys: "1" with a missing or an empty name gives the
    // machine's own name, while "2" gives "/" and the stored name "Old" is ignored.
    std::string destination;
  } cases[] = {
      {{{"EnableMultipleMacBackupKey", "1"}}, own},
      {{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", ""}}, own},
      {{{"EnableMultipleMacBackupKey", "2"}, {"MultipleMacFolderName", "Old"}}, "/"},
  };
  int calls = 0;
  for (const auto& c : cases) {
    // Written anew for each case, because a job without a stored name saves its own into this
    // file. Without the rewrite the second case would begin with the name the first one left.
    writePlist(state, {{"acct", c.entry}});
    LegacyJobPath path(host_);
    LegacyJobDriver driver(path, host_);
    ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    ASSERT_TRUE(callsMade(++calls));
    EXPECT_EQ(path.state().mDestinationPath, c.destination);
    // The account's thumbnail manager uploads to the same folder, with the job's account and this folder.
    const auto thumbnails = host_.thumbnails();
    ASSERT_TRUE(thumbnails);
    EXPECT_EQ(thumbnails->mDestinationPath(), c.destination);
    EXPECT_EQ(thumbnails->mUser().userName(), "acct");
    // The root destination means that no computer folder is in use, so the user object carries an
    // empty name there and not "/".
    EXPECT_EQ(thumbnails->mUser().mpcName(), c.destination == "/" ? "" : own);
    EXPECT_EQ(host_.thumbnailAsks().back(), "acct " + profile_->name());
    const std::string remote = standIn_->call(calls)->arguments.back();
    EXPECT_EQ(remote, c.destination == "/" ? "acct@127.0.0.1::dunmeer/" : "acct@127.0.0.1::dunmeer/" + own + "/");
    // A name that was worked out is also saved, so later jobs go to the same folder. In the third
    // case nothing is worked out and the entry is not looked at.
    if (c.destination != "/") {
      EXPECT_EQ(platform::PropertyList::readDictionary(state)->at("acct").find("MultipleMacFolderName")->stringValue(),
                own);
    }
  }
}

// Puts two files on the server, restores them with two entries that must be refused, and follows
// the job to its end. The refused entries are skipped one by one; they do not fail the job.
TEST_F(LegacyJobDriverTest, ARestoreBringsTheServersFilesIntoTheLocationAsTheProfilesUser) {
  // The second name has a subfolder and a space, so the restore must both rebuild a folder below
  // the location and keep the space within one list line.
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"/srv/docs/a.txt", "a"},
                                   {"/srv/docs/sub/b c.txt", "bb"}}) {
    const std::string stored = standIn_->stored("acct", name, "dunmeer");
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored, std::ios::binary) << text;
  }
  const std::string location = home("Restored");
  // The location file ends with a line break, but the engine's last argument must equal the bare
  // location. The driver therefore has to cut the line end off before it checks or uses the path.
  ownedFile(".local/share/velmor/acct/RestorePath", location + "\n");
  fs::create_directories(location);
  own(location);

  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // Entries three and four are the refused ones: a path with ".." could lead out of the restore
  // location, and a line break would split one entry into two lines of the list.
  LegacyRestoreJob job{profile_->name(), "acct",
                       {{"/srv/docs/a.txt"}, {"/srv/docs/sub/b c.txt"},
                        {"/srv/docs/../../etc/passwd"}, {"/srv/docs/line\nbreak"}}};
  ASSERT_TRUE(driver.ExecuteRestore(job)) << driver.lastFailure().value_or("");
  EXPECT_FALSE(driver.ExecuteRestore(job));
  driver.waitForStarts();
  ASSERT_FALSE(driver.lastFailure()) << *driver.lastFailure();
  // The skipped names are kept as they were given and in the order of the set.
  EXPECT_EQ(driver.skippedFiles(), (std::vector<std::string>{"/srv/docs/../../etc/passwd", "/srv/docs/line\nbreak"}));
  ASSERT_TRUE(callsMade(2));
  for (int n = 1; n <= 2; ++n) {
    const auto call = standIn_->call(n);
    EXPECT_EQ(call->uid, std::optional<uid_t>(profile_->uid()));
    // The source is the deepest folder that holds both files, /srv/docs. The module's own slash
    // and the path's leading slash follow each other, which gives the double slash.
    EXPECT_EQ(call->arguments[call->arguments.size() - 2], "acct@127.0.0.1::dunmeer//srv/docs");
    EXPECT_EQ(call->arguments.back(), location);
    EXPECT_TRUE(call->hasEvent("exit 0"));
  }
  // Each file lands below the location by its name below the common folder, the user's own.
  EXPECT_EQ(TempDir::read(location + "/a.txt"), "a");
  // The name below /srv/docs is what remains: /srv/docs/sub/b c.txt becomes sub/b c.txt under the
  // location.
  EXPECT_EQ(TempDir::read(location + "/sub/b c.txt"), "bb");
  struct stat st {};
  ASSERT_EQ(::stat((location + "/sub/b c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  // The restore ends once, with its own success text, and its secret files go with the job's folder.
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); }));
  EXPECT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  EXPECT_EQ(driver.ends()[0].texts.log, "Restore completed successfully");
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));
}

// Restores a backup database together with the hidden list that holds its extended attributes. At
// the job's end the driver has to put the attributes on the restored folder and file and take the
// list away.
TEST_F(LegacyJobDriverTest, ARestoredBackupDatabaseGetsItsSavedAttributesBackAtTheJobsEnd) {
  const std::string list = standIn_->stored("acct", "/srv/mac/Backups.backupdb/.__day.idxlist", "dunmeer");
  const std::string notes = standIn_->stored("acct", "/srv/mac/Backups.backupdb/day/notes.txt", "dunmeer");
  // This makes the folder "day" and with it the database folder above, which is also where the
  // attribute list is written.
  fs::create_directories(fs::path(notes).parent_path());
  std::ofstream(notes) << "n";
  // A file beside the database: the database itself lands in the location.
  std::ofstream(standIn_->stored("acct", "/srv/mac/Info.txt", "dunmeer")) << "i";
  // Attribute values are raw bytes, so they go into the property list as data and not as strings.
  const auto data = [](const std::string& text) {
    return PlistValue(platform::PlistData{std::vector<std::uint8_t>(text.begin(), text.end())});
  };
  // The list is keyed by name: "day" stands for the day folder itself and "notes.txt" for a file
  // within it. Each holds a dictionary from attribute name to value.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      list, PlistValue(PlistDict{{"day", PlistDict{{"user.when", data("morning")}}},
                                 {"notes.txt", PlistDict{{"user.tag", data("red")}}}})));
  const std::string location = home("Restored");
  ownedFile(".local/share/velmor/acct/RestorePath", location + "\n");
  fs::create_directories(location);
  own(location);
  // The probe goes onto the location folder, not onto a folder or file whose attributes are
  // compared below, so it cannot disturb those comparisons. Where user attributes are refused, the
  // rest could prove nothing.
  if (!VDXattrWrapper::setData("probe", "user.probe", location, false))
    GTEST_SKIP() << "the home's file system refuses user attributes";

  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  LegacyRestoreJob job{profile_->name(), "acct",
                       {{"/srv/mac/Backups.backupdb/.__day.idxlist"},
                        {"/srv/mac/Backups.backupdb/day/notes.txt"},
                        {"/srv/mac/Info.txt"}}};
  ASSERT_TRUE(driver.ExecuteRestore(job)) << driver.lastFailure().value_or("");
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); }));
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  // The common folder of the three entries is /srv/mac, thanks to Info.txt, so the database folder
  // keeps its name below the location. Without that file the common folder would lie deeper and
  // "day" would land elsewhere.
  const std::string day = location + "/Backups.backupdb/day";
  // The whole attribute set is compared, so an attribute too many fails the check just as a
  // missing one does.
  EXPECT_EQ(VDXattrWrapper::allXattributes(day, false), (VDXattrWrapper::AttributeSet{{"user.when", "morning"}}));
  EXPECT_EQ(VDXattrWrapper::allXattributes(day + "/notes.txt", false),
            (VDXattrWrapper::AttributeSet{{"user.tag", "red"}}));
  EXPECT_FALSE(TempDir::exists(location + "/Backups.backupdb/.__day.idxlist"));
}

// Mixes a single file with a whole folder. The folder has to be searched on the server first,
// since only the search tells which files the engines must fetch, and its results then join the
// single file in the lists.
TEST_F(LegacyJobDriverTest, ASelectedFolderIsSearchedOnTheServerAndRestoredWithItsTree) {
  useRootUserFolder();
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"/srv/docs/c.txt", "c"},
                                   {"/srv/photos/2026/a.jpg", "aa"},
                                   {"/srv/photos/b.jpg", "bbb"}}) {
    // The search lists the account's files where the utility's searches look; the older engines read
    // them from their own module.
    for (const char* module : {"dunmeer", "home"}) {
      const std::string stored = standIn_->stored("acct", name, module);
      fs::create_directories(fs::path(stored).parent_path());
      std::ofstream(stored, std::ios::binary) << text;
    }
  }
  const std::string location = home("Restored");
  ownedFile(".local/share/velmor/acct/RestorePath", location + "\n");
  fs::create_directories(location);
  own(location);

  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // The second value of an entry marks a folder. /srv/photos is given as one, so it needs the
  // search, while the single file needs none.
  ASSERT_TRUE(driver.ExecuteRestore({profile_->name(), "acct", {{"/srv/docs/c.txt", false, 1}, {"/srv/photos", true}}}))
      << driver.lastFailure().value_or("");
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); })) << driver.lastFailure().value_or("");
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  // One file picked by itself plus the two found below /srv/photos make three.
  EXPECT_EQ(driver.ends()[0].totalFiles, 3);
  // A file picked by itself lands directly in the location, without its server folder. A picked
  // folder keeps its own name and its tree, so /srv/photos/2026/a.jpg becomes photos/2026/a.jpg.
  EXPECT_EQ(TempDir::read(location + "/c.txt"), "c");
  EXPECT_EQ(TempDir::read(location + "/photos/2026/a.jpg"), "aa");
  EXPECT_EQ(TempDir::read(location + "/photos/b.jpg"), "bbb");
  struct stat st {};
  ASSERT_EQ(::stat((location + "/photos/2026/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  // The search ran as the profile's user too, before any engine.
  const auto first = standIn_->call(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uid, std::optional<uid_t>(profile_->uid()));
  EXPECT_NE(std::find(first->arguments.begin(), first->arguments.end(), "--search"), first->arguments.end());
  const auto states = host_.states();
  EXPECT_NE(std::find(states.begin(), states.end(), "SizeCalculated"), states.end());
}

// With mirrorPath set, files are rebuilt under the location with their full server path. The set
// also holds a folder, which in this mode is neither searched nor restored, and the job still ends
// normally.
TEST_F(LegacyJobDriverTest, ARestoreToTheFullPathPutsEachFileAtItsServerPathAndSearchesNoFolder) {
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"/srv/docs/a.txt", "a"},
                                   {"/home/x/b.txt", "bb"},
                                   {"/srv/photos/c.jpg", "c"}})
    for (const char* module : {"dunmeer", "home"}) {
      // The picture is put into both modules, so a search would find it and an engine could fetch
      // it. That it is missing below can then only come from the folder entry being left out.
      const std::string stored = standIn_->stored("acct", name, module);
      fs::create_directories(fs::path(stored).parent_path());
      std::ofstream(stored, std::ios::binary) << text;
    }
  const std::string location = home("Restored");
  ownedFile(".local/share/velmor/acct/RestorePath", location + "\n");
  fs::create_directories(location);
  own(location);

  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  LegacyRestoreJob job{profile_->name(), "acct", {{"/srv/docs/a.txt"}, {"/home/x/b.txt"}, {"/srv/photos", true}}};
  job.mirrorPath = true;
  ASSERT_TRUE(driver.ExecuteRestore(job)) << driver.lastFailure().value_or("");
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); })) << driver.lastFailure().value_or("");
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  EXPECT_EQ(TempDir::read(location + "/srv/docs/a.txt"), "a");
  EXPECT_EQ(TempDir::read(location + "/home/x/b.txt"), "bb");
  // Both possible places are checked: the full path of this mode and the folder name alone, as the
  // ordinary restore would use it.
  EXPECT_FALSE(TempDir::exists(location + "/srv/photos"));
  EXPECT_FALSE(TempDir::exists(location + "/photos"));
  // Only the two engines ran: the folder was not searched.
  EXPECT_EQ(standIn_->callCount(), 2);
  for (int n = 1; n <= 2; ++n) {
    const auto call = standIn_->call(n);
    ASSERT_TRUE(call);
    EXPECT_EQ(std::find(call->arguments.begin(), call->arguments.end(), "--search"), call->arguments.end());
  }
}

// The job's events go to the profile's application only under a condition, while the host's own
// record of states gets them each time. Comparing both lists for every case separates the
// condition from the job's course.
TEST_F(LegacyJobDriverTest, TheJobsProfileApplicationHearsItsEventsWhenTheConsoleProfileIsSignedInToTheAccount) {
  const std::string file = ownedFile("tree/a.txt", "a");
  const struct {
    // The account the console profile is signed in to; the empty text stands for no sign-in.
    std::string console;
    std::vector<std::string> states;
  } cases[] = {{"", {}}, {"other", {}}, {"acct", {"Start", "SizeCalculated", "Success"}}};
  for (const auto& c : cases) {
    // A new host for each case, so the states recorded for one console account cannot be counted
    // for the next.
    DriverMonitorsHost host;
    host.jobProfile = profile_->name();
    host.setConsoleAccount(c.console);
    LegacyJobPath path(host);
    LegacyJobDriver driver(path, host);
    ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
    ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); })) << c.console;
    EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal) << c.console;
    // With "" or "other" the application hears nothing, though the job runs and ends just the
    // same; with "acct" it hears the same three states as the host.
    EXPECT_EQ(host.applicationStates(), c.states) << c.console;
    EXPECT_EQ(host.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Success"})) << c.console;
  }
}

// The retry is reported from a later step than the job's first states. It has to follow the same
// rule about who hears it, so the application's list must equal the host's, "Retry" included.
TEST_F(LegacyJobDriverTest, AnEnginesRetryIsHeardByTheApplicationThatHearsTheJobsOtherEvents) {
  // The leading "1:" limits this line to the first run. The second run connects, which gives
  // exactly one "Retry" before the success.
  standIn_->setScript("1: error vdzts error: failed to connect\n");
  const std::string file = ownedFile("tree/a.txt", "a");
  DriverMonitorsHost host;
  host.jobProfile = profile_->name();
  host.setConsoleAccount("acct");
  // The wait before a retry is measured on this clock, so the test moves it by hand and does not
  // sleep through the real time.
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host, true, clock);
  LegacyJobDriver driver(path, host);
  ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(host.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Retry", "Success"}));
  EXPECT_EQ(host.applicationStates(), (std::vector<std::string>{"Start", "SizeCalculated", "Retry", "Success"}));
}

TEST_F(LegacyJobDriverTest, AnRsyncAccountsSelectedFolderIsListedThroughTheTunnelAndRestoredWithItsTree) {
  std::string why;
  if (!useRsyncAccount(why)) GTEST_SKIP() << why;
  // Three files are wanted. /TestMac/other.txt lies beside the selected folder and shows that the
  // listing is held to that folder and does not take in its parent.
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"/TestMac/docs/c.txt", "c"},
                                   {"/TestMac/photos/2026/a.jpg", "aa"},
                                   {"/TestMac/photos/b c.jpg", "bbb"},
                                   {"/TestMac/other.txt", "o"}}) {
    const std::string stored = rsync_->moduleFolder() + name;
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored, std::ios::binary) << text;
  }
  const std::string location = home("Restored");
  ownedFile(".local/share/velmor/acct/RestorePath", location + "\n");
  fs::create_directories(location);
  own(location);

  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // /TestMac/none does not exist on the server. A selected folder that yields nothing must not
  // fail the restore; it just adds no file.
  ASSERT_TRUE(driver.ExecuteRestore(
      {profile_->name(), "acct", {{"/TestMac/docs/c.txt", false, 1}, {"/TestMac/photos", true}, {"/TestMac/none", true}}}))
      << driver.lastFailure().value_or("");
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); })) << driver.lastFailure().value_or("") << rsync_->log();
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal) << rsync_->log();
  // c.txt plus the two pictures. The missing folder is not counted, and neither is the file beside
  // the selection.
  EXPECT_EQ(driver.ends()[0].totalFiles, 3);
  EXPECT_EQ(TempDir::read(location + "/c.txt"), "c");
  EXPECT_EQ(TempDir::read(location + "/photos/2026/a.jpg"), "aa");
  EXPECT_EQ(TempDir::read(location + "/photos/b c.jpg"), "bbb");
  EXPECT_FALSE(TempDir::exists(location + "/other.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((location + "/photos/2026/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  const auto states = host_.states();
  EXPECT_NE(std::find(states.begin(), states.end(), "SizeCalculated"), states.end());
}

// Each case offers the same two files against the same remaining quota and changes only the two
// files that mark a business account. A file held back for lack of room must not keep the job from
// ending normally.
TEST_F(LegacyJobDriverTest, AnRsyncBackupSendsNoMoreThanTheAccountsQuotaStillHoldsRoomUnlessItIsABusinessAccount) {
  // The "%@" gives way to the account's name: the cases below write these files under
  // state/users/acct.
  resourceValues_["PlanFilePath"] = dir_.file("state/users/%@/Plan.txt");
  resourceValues_["AccountTypeFilePath"] = dir_.file("state/users/%@/AccountType.txt");
  std::string why;
  if (!useRsyncAccount(why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* plan;         // the plan file's text; nullptr: no file
    const char* accountType;  // the account-type file's text; nullptr: no file
    // Whether the file beyond the remaining room reaches the server. Either mark is enough to lift
    // the limit: the plan "Business", or the account type "true" beside a personal plan.
    bool largeSent;
  } cases[] = {
      {"no plan", nullptr, nullptr, false},
      {"a personal plan", "Personal", "false", false},
      {"a business plan", "Business", nullptr, true},
      {"a business account type", "Personal", "true", true},
  };
  // Gives an empty file its size without writing the data. For 5 this is 5 * 1048576 = 5242880
  // bytes, which read back as zeros.
  const auto sparse = [&](const std::string& name, std::uint64_t mib) {
    const std::string file = ownedFile(name, "");
    fs::resize_file(file, mib * 1048576);
    return file;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [file, text] : {std::pair{"Plan.txt", c.plan}, std::pair{"AccountType.txt", c.accountType}}) {
      // Both files are taken away first, so a case with nullptr really runs without the file and
      // not with the text of the case before.
      fs::remove(dir_.file(std::string("state/users/acct/") + file));
      if (text) dir_.write(std::string("state/users/acct/") + file, text);
    }
    // 4 MiB left: engine one's 2 MiB file fits, engine two's 5 MiB file then does not.
    writePlist(dir_.file("state/users/acct/UserDetails.plist"),
               {{"TOTALQUOTASIZE", velmor::encryptedString("10")}, {"USEDQUOTASIZE", velmor::encryptedString("6")}});
    // Each case has its own folder, so a large file that one case sent cannot be found on the
    // server and credited to another.
    const std::string folder = std::string("tree/") + c.name + "/";
    // The order matters: the small file goes to engine one and the large one to engine two. Of 10
    // with 6 used, 4 MiB remain; after the 2 MiB file only 2 MiB are left, which is less than the
    // 5 MiB needed.
    const std::string small = sparse(folder + "a.bin", 2), large = sparse(folder + "b.bin", 5);

    LegacyJobPath path(host_);
    LegacyJobDriver driver(path, host_);
    ASSERT_TRUE(driver.ExecuteBackup(job({small, large}))) << driver.lastFailure().value_or("");
    ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); })) << driver.lastFailure().value_or("") << rsync_->log();
    EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
    ASSERT_TRUE(TempDir::exists(rsync_->moduleFolder() + small)) << rsync_->log();
    // The exact size is checked, 2097152 bytes, so a file that was created but cut short does not
    // pass.
    EXPECT_EQ(fs::file_size(rsync_->moduleFolder() + small), 2u * 1048576);
    EXPECT_EQ(TempDir::exists(rsync_->moduleFolder() + large), c.largeSent);
  }
}

// A folder has to be searched before anything can be fetched, so an account error already shows in
// the search. The job must then end with that reason and start no engine.
TEST_F(LegacyJobDriverTest, AFolderSearchRefusedForTheAccountEndsTheRestoreBeforeAnyTransfer) {
  useRootUserFolder();
  const std::string location = home("Restored");
  ownedFile(".local/share/velmor/acct/RestorePath", location + "\n");
  fs::create_directories(location);
  own(location);
  std::ofstream(standIn_->stored("acct", "/srv/other.txt", "dunmeer")) << "o";
  // The script has no run number in front, so an engine started after the search would fail as
  // well; the call count below is what shows that none was.
  standIn_->setScript("stderr vdzts error: ERROR: password mismatch");
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // The start is still accepted, because the search belongs to the work done after the call. The
  // refusal becomes visible only when waitForStarts has returned.
  ASSERT_TRUE(driver.ExecuteRestore({profile_->name(), "acct", {{"/srv/photos", true}}}));
  driver.waitForStarts();
  EXPECT_EQ(driver.lastFailure(),
            std::optional<std::string>("Unable to perform the restore operation. Reason: Password mismatch."));
  EXPECT_EQ(standIn_->callCount(), 1);
  EXPECT_FALSE(path.state().mIsRunning);
  // The location was created empty and must stay so: no partial file and no folder made ahead of
  // the transfer.
  EXPECT_TRUE(fs::is_empty(location));
  // The clients heard the restore start and hear it end; its folder is gone.
  EXPECT_EQ(host_.jobEnds_, 1);
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));
}

// The cancel flag has to be noticed during the walk and not only once engines run. No list may be
// written, yet the clients must still be told that the job ended.
TEST_F(LegacyJobDriverTest, ABackupCancelledWhileItsSetIsWalkedStartsNoEngine) {
  for (int n = 0; n < 120; ++n) ownedFile("tree/f" + std::to_string(n) + ".txt", "x");
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // The cancel entry's flag is up when the walk begins.
  host_.cancelled_ = true;
  // The flag does not refuse the start itself. The job is taken on, meets the flag in its walk and
  // ends with the cancel text as its failure.
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")})));
  driver.waitForStarts();
  EXPECT_EQ(driver.lastFailure(), std::optional<std::string>("Backup operation cancelled by the user"));
  EXPECT_EQ(standIn_->callCount(), 0);
  EXPECT_TRUE(driver.writtenLists().empty());
  EXPECT_EQ(host_.jobEnds_, 1);
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));
}

// The cases refuse the job in the call itself, before it is taken on. They share one driver, so
// each must also leave it ready for the next.
TEST_F(LegacyJobDriverTest, ARestoreFailsBeforeAnyFileWorkWhenItsSetOrLocationIsRefused) {
  const std::string file = home(".local/share/velmor/acct/RestorePath");
  const std::string rootsFolder = dir_.file("roots");
  fs::create_directories(rootsFolder);
  const struct {
    std::string name;
    std::optional<std::string> location;  // nullopt: no RestorePath file
    std::vector<LegacyRestoreEntry> set;
    // The text expected from lastFailure(). A missing, a relative and a vanished location share
    // one text, while a folder that exists but is not the user's to write has its own.
    std::string_view failure;
  } cases[] = {
      {"empty set", home("R"), {}, LegacyJobDriver::kEmptyRestoreSet},
      {"no location file", std::nullopt, {{"/srv/a"}}, LegacyJobDriver::kRestoreLocationMissing},
      {"relative location", "Restored", {{"/srv/a"}}, LegacyJobDriver::kRestoreLocationMissing},
      {"missing location", home("gone"), {{"/srv/a"}}, LegacyJobDriver::kRestoreLocationMissing},
      {"root's folder", rootsFolder, {{"/srv/a"}}, LegacyJobDriver::kRestoreLocationNotWritable},
      {"a system folder", "/etc", {{"/srv/a"}}, LegacyJobDriver::kRestoreLocationNotWritable},
  };
  // The first case needs a good location: the folder exists and belongs to the user, so only its
  // empty set can be the reason for the refusal.
  fs::create_directories(home("R"));
  own(home("R"));
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  for (const auto& c : cases) {
    fs::remove(file);
    // Without a value the location file stays removed. Otherwise it is written anew, so no case
    // sees the location of the one before.
    if (c.location) ownedFile(".local/share/velmor/acct/RestorePath", *c.location);
    // The write check has to use the profile user's rights. The test itself is root and could
    // write to both refused folders, so a check made with the process's own rights would let them
    // pass.
    EXPECT_FALSE(driver.ExecuteRestore({profile_->name(), "acct", c.set})) << c.name;
    EXPECT_EQ(driver.lastFailure().value_or(""), std::string(c.failure)) << c.name;
    EXPECT_FALSE(path.state().mIsRunning) << c.name;
  }
  EXPECT_FALSE(standIn_->call(1));
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles")));
}

// Some errors concern the account and not one file or one connection, so a retry would not help.
// The job must stop its engines at once, keep the reason, tell whoever has to act and end once.
TEST_F(LegacyJobDriverTest, AnAccountLevelErrorOfARunningEngineStopsTheJobWithItsReasonAndTellsTheClients) {
  const std::string file = ownedFile("tree/a.txt", "a");
  const struct {
    std::string text;
    std::string failure;  // a part of the job's reason
    std::string told;     // "to type", or "" for no notice
    // The expected mFailureCount after the job; of these errors only the password mismatch adds to
    // it.
    int failures;
    bool maintenance;
    // All but one of the errors end as a plain stop. A refused encryption key has its own end, and
    // the default spares the other cases from naming theirs.
    LegacyEndState end = LegacyEndState::stopped;
  } cases[] = {
      {"@ERROR: account has been blocked", "The scheduled backup has failed. Reason: Your account has been blocked.",
       "", 0, false},
      {"encryption verification failed", "Reason: encryption verification failed", "app:acct IncorrectEncryptionKey",
       0, false, LegacyEndState::encryption},
      {"@ERROR: Invalid device id", "Failed to get the device information", "app:acct InvalidDeviceId", 0, false},
      {"@ERROR: password mismatch", "Reason: Password mismatch.", "monitor:" + profile_->name() +
                                                                       " ShowDesktopNotification", 1, false},
      {"@ERROR: account is under maintenance", "account is under maintenance", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The run reports its error first and would then spend 20 seconds on the file. An engine that
    // is done earlier must have been stopped by the driver.
    standIn_->setScript("error-text " + c.text + "\nslow 20000\n");
    // The host is shared by all cases and keeps its messages, so only those from this index on
    // belong to the present one.
    const std::size_t before = host_.sent().size();
    LegacyJobPath path(host_);
    LegacyJobDriver driver(path, host_);
    LegacyBackupJob j = job({file});
    j.desktopNotices = true;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver.ExecuteBackup(j)) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    // Waits for at most 400 * 25 ms = 10 seconds. The failure appears while an engine runs, so
    // waitForStarts alone does not guarantee it.
    for (int i = 0; i < 400 && !driver.lastFailure(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(driver.lastFailure());
    EXPECT_NE(driver.lastFailure()->find(c.failure), std::string::npos) << *driver.lastFailure();
    // Both engines were stopped long before their work would have ended.
    for (int i = 0; i < 400 && !driver.enginesIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(driver.enginesIdle());
    // The limit lies between the two outcomes: a job that was stopped needs far less than 15
    // seconds, and one left to run needs at least the 20 of the script.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(path.state().mFailureCount, c.failures);
    EXPECT_EQ(path.state().isUnderMaintenance, c.maintenance);
    // The job ends once, stopped with its reason, and lets the next one start.
    ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); }));
    // The clients heard of the failure at once, and the profile's monitor of the job's end.
    std::vector<std::string> told;
    const auto sent = host_.sent();
    for (std::size_t k = before; k < sent.size(); ++k)
      told.push_back(sent[k].to + " " + sent[k].message["type"].get<std::string>());
    std::vector<std::string> expected;
    // The notice about the error comes first and the one about the job's end follows. For the
    // password mismatch both are ShowDesktopNotification to the same monitor, so that message is
    // expected twice.
    if (!c.told.empty()) expected.push_back(c.told);
    expected.push_back("monitor:" + profile_->name() + " ShowDesktopNotification");
    EXPECT_EQ(told, expected);
    EXPECT_EQ(driver.ends().size(), 1u);
    EXPECT_EQ(driver.ends()[0].state, c.end);
    // Only the plain stop uses the failure text unchanged as its log text, so the encryption case
    // is left out of this comparison.
    if (c.end == LegacyEndState::stopped) { EXPECT_EQ(driver.ends()[0].texts.log, *driver.lastFailure()); }
    EXPECT_FALSE(path.state().mIsRunning);
    // The password must not outlive the job in the shared state, even when the job ends through an
    // error.
    EXPECT_TRUE(path.state().gPasswordString.empty());
  }
}

// Has two halves: a cut-off reached while the job runs must stop it, and one already past when the
// job starts must not. The second half would stop at once if a cut-off were compared by its time
// of day alone.
TEST_F(LegacyJobDriverTest, AScheduledBackupStopsOnceAtItsCutoffAndOneStartedAfterTheDaysCutoffRunsOn) {
  const auto timeOfDay = [](std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm day{};
    ::localtime_r(&t, &day);
    // Only hour, minute and second are kept, in local time, since a cut-off repeats daily and
    // carries no date.
    return LegacyCutoff::TimeOfDay{day.tm_hour, day.tm_min, day.tm_sec};
  };
  std::vector<std::string> files;
  // Enough work to be cut off: 40 files at 250 ms are 10 seconds, so even two engines sharing them
  // evenly need 5, well beyond the 2 seconds to the cut-off.
  for (int n = 0; n < 40; ++n) files.push_back(ownedFile("tree/f" + std::to_string(n) + ".txt", "x"));
  const auto now = std::chrono::system_clock::now();
  // Two seconds after 23:59:59 is 00:00:01, which as a time of day lies before the start. The
  // whole last minute is left out so that this cannot happen.
  if (timeOfDay(now).hour == 23 && timeOfDay(now).minute == 59) GTEST_SKIP() << "the cut-off would fall tomorrow";

  // A cut-off two seconds ahead, as the account's cut-off settings hold it: the output after it stops both
  // engines, once.
  standIn_->setScript("slow 250\n");
  writePlist(dir_.file("state/users/acct/NotificationDetails.plist"),
             {{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", platform::PlistDate{now + std::chrono::seconds(2)}}});
  {
    LegacyJobPath path(host_);
    LegacyJobDriver driver(path, host_);
    LegacyBackupJob j = job({home("tree")});
    ASSERT_TRUE(driver.ExecuteBackup(j)) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    // Up to 600 * 25 ms = 15 seconds. The cut-off is noticed when an engine gives output, so it
    // may come somewhat later than the two seconds.
    for (int i = 0; i < 600 && !driver.lastFailure(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(driver.lastFailure(), std::string(LegacyJobDriver::kStoppedAtCutoff));
    for (int i = 0; i < 400 && !driver.enginesIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(driver.enginesIdle());
    EXPECT_TRUE(path.state().mIsCutoffBackup);
    ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); }));
    EXPECT_EQ(driver.ends().size(), 1u);
    EXPECT_EQ(driver.ends()[0].state, LegacyEndState::cutoff);
    EXPECT_NE(driver.ends()[0].texts.session.find(" Backup stopped due to cut-off time ("), std::string::npos);
    EXPECT_FALSE(path.state().mIsRunning);
    EXPECT_EQ(TempDir::read(dir_.file("state/run/RSyncCancel")), "3");
    int stored = 0;
    for (const auto& file : files) stored += TempDir::exists(standIn_->stored("acct", file, "dunmeer")) ? 1 : 0;
    // How many files got through depends on timing. Fewer than all 40 is enough to show that the
    // engines were cut short.
    EXPECT_LT(stored, 40);
  }

  // A cut-off that passed before the job began today waits for tomorrow's: the job runs to its end.
  standIn_->setScript("");
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  LegacyBackupJob j = job({files[0]});
  // One second ago as a time of day: a job started at 10:00:05 gets 10:00:04. The value is set on
  // the job itself.
  j.cutoff = timeOfDay(std::chrono::system_clock::now() - std::chrono::seconds(1));
  const int before = standIn_->callCount();
  ASSERT_TRUE(driver.ExecuteBackup(j)) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  // The call is tested before its events are read, because no record exists until the engine has
  // started. The loop gives up after about 10 seconds and the assertions then tell what is
  // missing.
  for (int i = 0; i < 400 && !(standIn_->call(before + 1) && standIn_->call(before + 1)->hasEvent("exit 0")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(standIn_->call(before + 1));
  EXPECT_TRUE(standIn_->call(before + 1)->hasEvent("exit 0"));
  EXPECT_FALSE(driver.lastFailure());
  EXPECT_FALSE(path.state().mIsCutoffBackup);
}

// A set larger than two lists must be worked off by the same two engines, each taking the next
// waiting list as it finishes. The job may end only after the last list, and once.
TEST_F(LegacyJobDriverTest, EnginesTakeTheListsInTurnAndTheJobEndsOnceSoTheNextOneRuns) {
  // Two batches: four lists, two of them waiting for the first engine that finishes.
  const int count = 2 * static_cast<int>(LegacyJobDriver::kListLimit) + 2;
  std::vector<std::string> files;
  for (int n = 0; n < count; ++n) files.push_back(ownedFile("tree/f" + std::to_string(n), std::to_string(n)));
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_EQ(driver.writtenLists().size(), 4u);
  // This number holds still while it is read: the ends of the engines are noticed on the manual
  // clock, which has not moved yet, so no waiting list can have been taken.
  ASSERT_EQ(driver.pendingLists().size(), 2u);
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  // Each list went to one run, in order; every file was stored once.
  ASSERT_EQ(standIn_->callCount(), 4);
  // A multiset keeps duplicates, so a file that stood in two lists would make the comparison fail;
  // a plain set would hide it.
  std::multiset<std::string> listed;
  std::vector<std::size_t> sizes;
  for (int n = 1; n <= 4; ++n) {
    std::istringstream lines(standIn_->call(n)->inputList);
    std::size_t lineCount = 0;
    for (std::string line; std::getline(lines, line); ++lineCount) listed.insert(line);
    sizes.push_back(lineCount);
  }
  // Call order shows list order: the two full lists went first and the two short ones after them.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{950, 950, 1, 1}));
  EXPECT_EQ(listed, std::multiset<std::string>(files.begin(), files.end()));
  // The first and the last file stand for the rest here: one was in the first pair of lists and
  // the other in the last. Their contents are their numbers, so a mix-up would show.
  for (const std::string& file : {files.front(), files.back()})
    EXPECT_EQ(TempDir::read(standIn_->stored("acct", file, "dunmeer")), TempDir::read(file));

  ASSERT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  EXPECT_EQ(driver.ends()[0].texts.session, "\nBackup completed successfully");
  EXPECT_FALSE(driver.lastFailure());
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Success"}));
  EXPECT_EQ(platform::PropertyList::readDictionary(dir_.file("state/SchedulerState")), (platform::PlistDict{{"SchedulerState", "0"}}));
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));

  // The next job starts and ends on its own.
  ASSERT_TRUE(driver.ExecuteBackup(job({files[0]}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return driver.ends().size() == 2; }));
  EXPECT_EQ(driver.ends()[1].state, LegacyEndState::normal);
  // The four runs of the first job and one for the single file.
  EXPECT_EQ(standIn_->callCount(), 5);
}

// Follows one lost connection step by step: the retry is announced, nothing happens during the
// wait, and then the same list is run again and the job ends as a success.
TEST_F(LegacyJobDriverTest, AnEngineWhoseRunFailsToConnectIsRunAgainAfterItsWait) {
  standIn_->setScript("1: error vdzts error: failed to connect\n");
  const std::string file = ownedFile("tree/a.txt", "a");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  // Start, SizeCalculated and Retry are the three states awaited. The clock goes on in steps of
  // one second, so that it stops soon after the retry is planned and does not run past its wait.
  ASSERT_TRUE(pump(*clock, [&] { return host_.states().size() == 3; }, std::chrono::seconds(1)));
  EXPECT_EQ(host_.states().back(), "Retry");
  // One count for each engine. The single file gave only the first engine work, so the second
  // stays at 0.
  EXPECT_EQ(driver.retryCounts(), (std::pair<int, int>{1, 0}));
  // Nothing runs before the wait is over.
  clock->advance(std::chrono::seconds(9));
  // Real time, not the job's: a run started too early would need a moment to be recorded, and
  // without this pause the count could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(standIn_->callCount(), 1);
  EXPECT_TRUE(path.state().mIsRunning);

  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(standIn_->callCount(), 2);
  // The retry must hand over the whole list as before, so nothing is lost when the first run got
  // nowhere.
  EXPECT_EQ(standIn_->call(2)->inputList, standIn_->call(1)->inputList);
  EXPECT_EQ(TempDir::read(standIn_->stored("acct", file, "dunmeer")), "a");
  EXPECT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Retry", "Success"}));
  EXPECT_FALSE(path.state().mIsRunning);
}

// Both engines fail on every run, so the job has to end through the retry limit. Two files are
// needed to give both of them work; a lone engine that gives up ends the job in another state.
TEST_F(LegacyJobDriverTest, EnginesThatNeverConnectEndTheJobAfterTheirRetriesWithTheConnectionTexts) {
  standIn_->setScript("error vdzts error: failed to connect\n");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({ownedFile("tree/a.txt", "a"), ownedFile("tree/b.txt", "b")})));
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  // Each engine ran once and was retried 21 times.
  EXPECT_EQ(standIn_->callCount(), 2 * (1 + LegacyEngineEnd::kRetryLimit));
  ASSERT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::connection);
  EXPECT_EQ(driver.lastFailure(),
            std::string("Unable to continue backup operation. Reason: Connection to the server failed. Try later."));
  EXPECT_FALSE(path.state().mIsRunning);
  // No retry of the closed job is left on the clock.
  clock->advance(std::chrono::seconds(600));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(standIn_->callCount(), 2 * (1 + LegacyEngineEnd::kRetryLimit));
}

// A retry must reuse the tunnel that the job opened, and must leave the preference file as it
// found it. Both are checked while the third run is going and the preference once more after the
// end.
TEST_F(LegacyJobDriverTest, AnRsyncEnginesRetriesKeepTheJobsTunnelAndNeverWriteTheSecureTransferSetting) {
  std::string why;
  if (!useRsyncAccount(why)) GTEST_SKIP() << why;
  // The rsync side's runs: two lost connections, then a run slow enough to be seen running.
  const std::string script = dir_.file("rsync-side-script");
  ::setenv("VELMOR_RSYNC_SIDE_SCRIPT", script.c_str(), 1);
  // The destructor takes the variable back on every way out, including the early return of a
  // failed ASSERT, so later tests do not inherit the script.
  struct Unset {
    ~Unset() { ::unsetenv("VELMOR_RSYNC_SIDE_SCRIPT"); }
  } unset;
  const std::string preferences = dir_.file("state/DaemonPreferences.plist");
  struct Case {
    const char* name;
    // Without a file the job must not create one, and with a file its bytes must stay the same.
    // The two cases need different checks below.
    std::optional<bool> secureTransfer;  // "SKeyL"; nullopt: no preference file
  } cases[] = {{"no preference file", std::nullopt}, {"SKeyL true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(preferences);
    if (c.secureTransfer) writePlist(preferences, {{"SKeyL", *c.secureTransfer}});
    const std::string before = c.secureTransfer ? TempDir::read(preferences) : std::string();
    // One line for each run: two refused connections make two retries, and the third run works
    // slowly enough to be examined.
    dir_.write("rsync-side-script",
               "exit 10 rsync: failed to connect to localhost: Connection refused\n"
               "exit 10 rsync: failed to connect to localhost: Connection refused\n"
               "slow 2\n");
    // The engines run as the profile's user, who takes the lines.
    ASSERT_EQ(::chown(script.c_str(), profile_->uid(), profile_->gid()), 0);
    // A folder for each case, so the file found on the server at the end was sent by this case and
    // not by the one before.
    const std::string file = ownedFile(std::string("tree/") + c.name + "/a.txt", "a");
    auto clock = std::make_shared<platform::ManualClock>();
    LegacyJobPath path(host_, true, clock);
    LegacyJobDriver driver(path, host_);
    ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    // The pid is the tunnel's identity for the rest of the test: a tunnel that was stopped and
    // opened anew would have another one.
    const pid_t tunnel = path.tunnel().pid();
    ASSERT_GT(tunnel, 0);
    // Both retries have fired: the third run has taken its line (the side empties the file as it takes one,
    // so the count tells the two apart).
    ASSERT_TRUE(pump(
        *clock, [&] { return driver.retryCounts().first == 2 && TempDir::read(script).empty(); },
        std::chrono::seconds(1)));
    EXPECT_EQ(path.tunnel().pid(), tunnel);
    // Signal 0 is not delivered; kill only reports whether the process exists, which shows that
    // the remembered pid still stands for one.
    EXPECT_EQ(::kill(tunnel, 0), 0) << "the job's tunnel was stopped";
    if (c.secureTransfer)
      EXPECT_EQ(TempDir::read(preferences), before);
    else
      EXPECT_FALSE(TempDir::exists(preferences));

    // The last run goes through that tunnel and the job ends normally.
    ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1))) << rsync_->log();
    EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal) << rsync_->log();
    EXPECT_EQ(TempDir::read(rsync_->moduleFolder() + file), "a") << rsync_->log();
    if (c.secureTransfer)
      EXPECT_EQ(TempDir::read(preferences), before);
    else
      EXPECT_FALSE(TempDir::exists(preferences));
  }
}

// An exit status alone has to be enough to call a run failed. If only the error file were looked
// at, such a run would pass for a success and its files would be taken as backed up.
TEST_F(LegacyJobDriverTest, AnEngineThatFailsWithItsReasonOnlyOnStandardErrorIsRetriedNeverCountedASuccess) {
  // The engine leaves its error file empty; its status is all that tells of the failure. A lone engine that
  // uses up its retries ends the job in the stopping end, with the connection texts.
  const struct {
    const char* script;
    LegacyEndState end;
    // Runs expected in all: one failure and one success make 2; failing every time makes the first
    // run plus 21 retries, 22.
    int runs;
  } cases[] = {
      {"1: stderr connection reset by peer\n1: exit 12\n", LegacyEndState::normal, 2},
      {"stderr connection reset by peer\nexit 12\n", LegacyEndState::stopping, 1 + LegacyEngineEnd::kRetryLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    standIn_->setScript(c.script);
    // Calls and states gather in shared objects over both cases, so this case's share is counted
    // from here.
    const int before = standIn_->callCount();
    const std::size_t statesBefore = host_.states().size();
    const std::string file = ownedFile("tree/a.txt", "a");
    auto clock = std::make_shared<platform::ManualClock>();
    LegacyJobPath path(host_, true, clock);
    LegacyJobDriver driver(path, host_);
    ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
    EXPECT_EQ(standIn_->callCount() - before, c.runs);
    ASSERT_EQ(driver.ends().size(), 1u);
    EXPECT_EQ(driver.ends()[0].state, c.end);
    const auto states = host_.states();
    // The search starts at this case's own states. From the beginning of the list it would find
    // the "Retry" of the first case and prove nothing for the second.
    EXPECT_NE(std::find(states.begin() + statesBefore, states.end(), "Retry"), states.end());
    if (c.end != LegacyEndState::normal) {
      EXPECT_EQ(driver.lastFailure(),
                std::string("Unable to continue backup operation. Reason: Connection to the server failed. Try later."));
    }
    EXPECT_FALSE(path.state().mIsRunning);
  }
}

// Checks what a successful job leaves behind for each of its readers: the end record, the
// account's files, the monitor, the web console, the session log and its summary, and the later
// marking of the stored files.
TEST_F(LegacyJobDriverTest, AFinishedBackupReportsEachFileAndClosesWithItsOutcome) {
  const std::vector<std::string> files{ownedFile("tree/a.txt", "alpha"), ownedFile("tree/b.txt", "bravo!"),
                                       ownedFile("tree/sub/c.txt", "c")};
  // The account begins as paused, so the "0" read after the job must have been written by it.
  dir_.write("state/users/acct/pause.txt", "1");
  // A record without a success time, so that the BackupSuccessTime found later can only come from
  // this job.
  writePlist(dir_.file("state/users/acct/BackupFailCount.plist"), {{"BackupFailUser", "acct"}});
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  LegacyBackupJob j = job({home("tree")});
  // Asks for the notice that is checked below; its counts arrive as text, "3" and not 3.
  j.desktopNotices = true;
  ASSERT_TRUE(driver.ExecuteBackup(j)) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(host_.starts(), std::vector<std::string>{profile_->name() + " backup"});

  ASSERT_EQ(driver.ends().size(), 1u);
  const LegacyJobEnd end = driver.ends()[0];
  EXPECT_EQ(end.state, LegacyEndState::normal);
  EXPECT_EQ(end.report, std::optional<std::string>("Completed Successfully"));
  EXPECT_EQ(end.successes, 3);
  EXPECT_EQ(end.totalFiles, 3);
  // The console's record of the job, and the account's last success.
  ASSERT_TRUE(end.record);
  EXPECT_EQ(end.record->finalStatus, "Success");
  EXPECT_NE(end.record->text.find("<status>Success</status>"), std::string::npos) << end.record->text;
  EXPECT_NE(end.record->text.find("<optype>Schedule Backup</optype>"), std::string::npos) << end.record->text;
  EXPECT_NE(end.record->text.find(fs::path(driver.sessionLogPath()).filename().string()), std::string::npos);
  EXPECT_NE(end.record->content.find("Files considered for backup: 3 !!!\n"), std::string::npos);
  const auto failRecord = platform::PropertyList::readDictionary(dir_.file("state/users/acct/BackupFailCount.plist"));
  ASSERT_TRUE(failRecord);
  EXPECT_TRUE(failRecord->count("BackupSuccessTime"));
  EXPECT_EQ(TempDir::read(dir_.file("state/users/acct/pause.txt")), "0");
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Success"}));
  // The profile's monitor shows the job's counts.
  const auto sent = host_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "monitor:" + profile_->name());
  EXPECT_EQ(sent[0].message["data"]["SuccessCount"], "3");
  EXPECT_EQ(sent[0].message["data"]["TotalCount"], "3");
  EXPECT_EQ(sent[0].message["data"]["SessionLogPath"], driver.sessionLogPath());
  EXPECT_EQ(sent[0].message["data"]["NextScheduledItem"], "");  // no schedule is set
  // The transfer's progress reached the monitors with the engines' figures; the last one shows the whole job.
  const auto progress = host_.progress();
  ASSERT_FALSE(progress.empty());
  for (const Json& message : progress) {
    EXPECT_EQ(message["operation"], "SchOnlineBackup");
    EXPECT_EQ(message["UserName"], "acct");
  }
  // The three contents have 5, 6 and 1 bytes, for "alpha", "bravo!" and "c", which makes 12.
  EXPECT_EQ(progress.back()["data"]["RemoteTotalSize"], "12");
  // The web console's watchers got the job's progress, and its end.
  ASSERT_FALSE(host_.channel_->items().empty());
  EXPECT_NE(host_.channel_->items()[0].find("Backup"), std::string::npos) << host_.channel_->items()[0];
  EXPECT_NE(host_.channel_->items()[0].find(home("tree/")), std::string::npos) << host_.channel_->items()[0];
  EXPECT_EQ(host_.consoleStops(), std::vector<std::string>{"Backup/2 " + profile_->name() + " acct"});

  // The session log names every stored file and ends with the success line.
  const std::string log = TempDir::read(driver.sessionLogPath());
  for (const std::string& file : files)
    EXPECT_NE(log.find("] Backed up file: " + file + " File Size: "), std::string::npos) << file << "\n" << log;
  // The log goes on with its end time after the outcome, so the comparison is made on the part
  // before that line.
  EXPECT_TRUE(beforeEndTime(log).ends_with("\nBackup completed successfully\n")) << log;
  EXPECT_EQ(driver.getDaemonLogFile(), log);
  // The summary counts the job's files.
  const std::string summary = TempDir::read(driver.sessionLogPath() + ".summary");
  EXPECT_NE(summary.find("Files considered for backup: 3 \n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Files backed up now: 3, Size: "), std::string::npos) << summary;
  // A job without failures must not mention them, not even with a count of zero.
  EXPECT_EQ(summary.find("failed"), std::string::npos) << summary;

  // The close asked for the delayed write; when it comes, every stored file is marked once.
  EXPECT_EQ(host_.cleanWrites(), 1);
  // The close only asks for the write. Until updatePendingRecords runs, no file counts as marked,
  // so the marks do not hold up the job's end.
  EXPECT_TRUE(host_.marked().empty());
  driver.updatePendingRecords(false);
  std::set<std::string> expected;
  // Each mark joins the account and the full path, so the same path under two accounts stays
  // apart.
  for (const std::string& file : files) expected.insert("acct:" + file);
  EXPECT_EQ(host_.marked(), expected);
}

// Follows what comes after a scheduled job: the report by e-mail, the schedule's item moving on,
// the entry in the day index and the upload of the logs. Some of it happens after the job's end,
// which is why there are further waits below.
TEST_F(LegacyJobDriverTest, AFinishedBackupJoinsTheDayIndexAndItsSessionLogGoesToTheMachinesLogFolder) {
  // The account's root-only folder lets the job stage its upload; the account asks for an e-mail after
  // every job; the schedule's item of the job is in progress.
  resource_.reset();
  resourceValues_["RootUserFolder"] = dir_.file("state/users/%@");
  resourceValues_["NotificationDetailsFilePath"] = "%@/.config/velmor/%@/NotificationDetails.plist";
  resourceValues_["SchedulerSettingsFile"] = dir_.file("state/SchedulerSettings.plist");
  // The old resource was released at the top, before this one is built. Plain assignment would
  // construct the new object while the old one still existed.
  resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
  testsupport::HttpTestContext http;
  testsupport::AccountServiceStandIn service;
  writePlist(dir_.file("settings.plist"),
             {{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(service.server().port())}});
  Settings::shared().reloadForTesting();
  const PlistDict mailSettings{
      {"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "ann@example.com; bob@example.com"}};
  ownedFile(".config/velmor/acct/NotificationDetails.plist", platform::PropertyList::toXml(PlistValue(mailSettings)));
  // The suffix is part of the backup folder's name but must not appear in the log folder's; the
  // upload checks below look for exactly that.
  writePlist(dir_.file("state/MultiplePCState.plist"),
             {{"acct", PlistDict{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "TestMac_MAC"}}}});
  ownedFile("tree/a.txt", "alpha");
  ownedFile("tree/b.txt", "bravo");
  auto clock = std::make_shared<platform::ManualClock>();
  // The item stands for the job now being run: in progress and due a minute ago. After the job it
  // has to be scheduled again with a time in the future.
  VelmorScheduleItem item;
  item.setUsername("acct: " + profile_->name());
  item.setVelmorUserName("acct");
  item.setFrequency(VelmorScheduleItem::kDaily);
  item.setStatus(VelmorScheduleItem::kInProgress);
  item.setScheduleTime(clock->systemNow() - std::chrono::minutes(1));
  const std::string archive = dir_.file("state/SchedulerSettings.plist");
  ASSERT_TRUE(ScheduleArchive::write(archive, {ScheduleArchive::Entry::of(item)}));
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  LegacyBackupJob scheduled = job({home("tree")});
  // The job carries the item's own due time, which is the time the e-mail has to name rather than
  // the moment the job really began.
  scheduled.scheduleTime = item.scheduleTime();
  ASSERT_TRUE(driver.ExecuteBackup(scheduled)) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  const LegacyJobEnd end = driver.ends()[0];
  ASSERT_TRUE(end.record);
  // The e-mail report went to the storage service's script, and the session log says so; it tells when
  // the item was due.
  std::vector<std::string> mails;
  for (const auto& request : service.server().requests())
    if (request.path == "/sc/cgi-bin/Notify_email_velmor") mails.push_back(request.body);
  ASSERT_EQ(mails.size(), 1u);
  const std::string due = DKUtility::localTimeText(item.scheduleTime(), "%m/%d/%Y %I:%M:%S %p");
  std::string encoded;
  // Builds the encoded form by hand for the three characters that occur here and need it: "07/04
  // 09:15" becomes "07%2F04%2009%3A15". Other characters are taken over unchanged.
  for (const char c : "Backup scheduled at time : " + due)
    encoded += c == ' ' ? std::string("%20") : c == '/' ? std::string("%2F") : c == ':' ? std::string("%3A")
                                                                                        : std::string(1, c);
  EXPECT_NE(mails[0].find(encoded), std::string::npos) << mails[0];
  // The settings separate the two addresses with a semicolon and a space; the request has to carry
  // two commas there, each encoded as %2C.
  EXPECT_NE(mails[0].find("EMAIL=ann%40example.com%2C%2Cbob%40example.com&SUBJECT=Backup%20Status%20Report"),
            std::string::npos)
      << mails[0];
  EXPECT_NE(TempDir::read(driver.sessionLogPath())
                .find("Email notification has been sent to: ann@example.com; bob@example.com"),
            std::string::npos);
  // The schedule's item moved on to tomorrow; the web console is asked for the schedule a little later.
  const auto items = ScheduleArchive::items(ScheduleArchive::read(archive).value());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status(), VelmorScheduleItem::kScheduled);
  EXPECT_GT(items[0].scheduleTime(), clock->systemNow());
  EXPECT_EQ(items[0].frequency(), VelmorScheduleItem::kDaily);
  // This request is planned on the job's clock for some time after the end, so the clock must go
  // on moving; waiting in real time alone would not bring it.
  ASSERT_TRUE(pump(*clock, [&] { return !host_.scheduleUpdates().empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(host_.scheduleUpdates()[0], (Json{{"BackupType", "online"},
                                              {"Profile", profile_->name()},
                                              {"UserName", "acct"},
                                              {"ChannelType", "Scheduler"}}));
  // The job ran through: its outcome is the record's message.
  EXPECT_NE(end.record->content.find("Backup completed successfully."), std::string::npos) << end.record->content;

  // The profile's day index holds the job, written as the profile's user.
  const std::string logxml = home(".local/share/velmor/SessionLogs/LOGXML");
  std::vector<fs::path> indexes;
  for (const auto& entry : fs::directory_iterator(logxml))
    if (entry.path().extension() == ".xml") indexes.push_back(entry.path());
  // One job on one day gives one index file. A second one would mean that the job had been entered
  // twice or under another day.
  ASSERT_EQ(indexes.size(), 1u);
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link in the index's place would show its own
  // owner and not that of its target.
  ASSERT_EQ(::lstat(indexes[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  const std::string index = TempDir::read(indexes[0].string());
  EXPECT_NE(index.find("<status>Success</status>"), std::string::npos) << index;
  EXPECT_NE(index.find("<optype>2</optype>"), std::string::npos) << index;
  EXPECT_NE(index.find("<files>2</files>"), std::string::npos) << index;
  EXPECT_NE(index.find("<logfile>" + driver.sessionLogPath() + "</logfile>"), std::string::npos) << index;

  // The storage utility took the session log and the day's records to the machine's log folder, without
  // "_MAC"; the user's own session log is still there.
  const std::string sessionName = fs::path(driver.sessionLogPath()).filename().string();
  std::optional<std::string> uploaded;
  ASSERT_TRUE(waitFor([&] {
    // Looks through the calls from 1 on until a number has no call. The log upload is known by its
    // module name in an argument, and it counts only once it has exited with 0, because until then
    // the upload is not finished.
    for (int n = 1; auto call = standIn_->call(n); ++n)
      for (const auto& argument : call->arguments)
        if (argument.find("backup_restore_logs_do_not_delete") != std::string::npos && call->hasEvent("exit 0"))
          uploaded = call->inputList;
    return uploaded.has_value();
  }));
  EXPECT_NE(uploaded->find("/TestMac/log/" + sessionName), std::string::npos) << *uploaded;
  EXPECT_EQ(uploaded->find("_MAC"), std::string::npos) << *uploaded;
  EXPECT_TRUE(fs::exists(driver.sessionLogPath()));
  const auto counts =
      platform::PropertyList::readDictionary(dir_.file("state/users/acct/SessionUpload/TestMac/FileCountInfo.plist"));
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at("FileCount").stringValue(), "2");
}

// Three kinds of entry meet in one folder: readable files, files of root's, and a folder that
// cannot be opened. Failures of single files do not stop the job, but they take the success line
// away.
TEST_F(LegacyJobDriverTest, FilesAndFoldersTheUserMayNotReadAreReportedAndTheJobEndsWithFailures) {
  for (int n = 0; n < 8; ++n) ownedFile("tree/f" + std::to_string(n), "x");
  ASSERT_EQ(::chown(home("tree").c_str(), profile_->uid(), profile_->gid()), 0);
  for (const char* name : {"tree/root-1", "tree/root-2"}) {
    std::ofstream(home(name)) << "root";
    ::chmod(home(name).c_str(), 0600);
  }
  fs::create_directories(home("tree/closed"));
  ::chmod(home("tree/closed").c_str(), 0700);
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  const LegacyJobEnd end = driver.ends()[0];
  EXPECT_EQ(end.state, LegacyEndState::normal);
  EXPECT_EQ(end.successes, 8);
  // Eight readable files and the two of root's. The closed folder is reported as an error but
  // counted neither as a file nor as a failure, so the numbers are 10, 8 and 2.
  EXPECT_EQ(end.totalFiles, 10);
  EXPECT_EQ(path.state().mFailureCount, 2);
  // Failures: no success line, and the report that tells the failure upload has gone.
  EXPECT_EQ(end.report, std::optional<std::string>("  "));
  EXPECT_TRUE(end.texts.session.empty());
  const std::string log = TempDir::read(driver.sessionLogPath());
  for (const char* name : {"tree/root-1", "tree/root-2"})
    EXPECT_NE(log.find("] " + home(name) + " "), std::string::npos) << name << "\n" << log;
  const std::string closed = "Error: " + home("tree/closed") + " Reason: Permission denied";
  ASSERT_NE(log.find(closed), std::string::npos) << log;
  // The first and the last find agree only if the line occurs once, so the folder must not be
  // reported a second time.
  EXPECT_EQ(log.find(closed), log.rfind(closed));
  EXPECT_EQ(log.find("Backup completed successfully"), std::string::npos);
}

// A file that disappears between walk and transfer is nobody's failure. Counted as one, it would
// turn an otherwise complete backup into a failed one; left in the total, it would leave the job
// one file short.
TEST_F(LegacyJobDriverTest, AFileThatVanishedAfterTheWalkIsTakenOffTheTotalsAndTheJobSucceeds) {
  // The walk counts three files; one is deleted before its engine comes to it, and the utility reports it
  // gone. The job's end takes it off the totals: its record, summary and outcome count two files, both
  // backed up, and the gone file is named in the session's errors file only.
  ownedFile("tree/a.txt", "alpha");
  const std::string gone = ownedFile("tree/b.txt", "bravo");
  ownedFile("tree/c.txt", "charlie");
  // SizeCalculated is reported after the walk has counted and before an engine reaches the file,
  // so deleting it here lands in exactly that gap.
  host_.onJobState = [&](const std::string& state) {
    if (state == "SizeCalculated") fs::remove(gone);
  };
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  const LegacyJobEnd end = driver.ends()[0];
  EXPECT_EQ(end.state, LegacyEndState::normal);
  // Three files were walked and one was taken off, so total and successes are both 2 and no
  // failure remains.
  EXPECT_EQ(end.totalFiles, 2);
  EXPECT_EQ(end.successes, 2);
  EXPECT_EQ(path.state().mFailureCount, 0);
  EXPECT_EQ(end.report, std::optional<std::string>("Completed Successfully"));
  ASSERT_TRUE(end.record);
  EXPECT_EQ(end.record->finalStatus, "Success");
  EXPECT_NE(end.record->content.find("Files considered for backup: 2 !!!\n"), std::string::npos) << end.record->content;
  const std::string summary = TempDir::read(driver.sessionLogPath() + ".summary");
  EXPECT_NE(summary.find("Files considered for backup: 2 \n"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("failed"), std::string::npos) << summary;
  const std::string errors = TempDir::read(driver.sessionLogPath() + "_info");
  EXPECT_NE(errors.find(gone + "  Reason: No such file or directory"), std::string::npos) << errors;
}

// Covers both kinds of rule at once: a folder given by its full path and a pattern for file names.
// Excluded files must not reach a list and must not count in the totals either.
TEST_F(LegacyJobDriverTest, TheAccountsExclusionRulesKeepFilesOutOfTheLists) {
  const std::string kept = ownedFile("tree/keep.txt", "k");
  ownedFile("tree/Music/song.mp3", "m");
  ownedFile("tree/scratch.TMP", "t");
  // The rules are the profile's own preferences for the account.
  const std::string preferences = home(".config/velmor/Velmor.plist");
  // The pattern is written as *.tmp and the file is called scratch.TMP, so the match has to ignore
  // upper and lower case.
  writePlist(preferences,
             {{"acct", PlistDict{{"User specified Exclusion", PlistDict{{home("tree/Music"), true}}},
                                 {"Partial File Exclusion", PlistDict{{"*.tmp", true}}}}}});
  own(preferences);
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  ASSERT_EQ(standIn_->callCount(), 1);
  // With one file left the list is exactly its path, with no line end after it. An exact
  // comparison also shows that neither excluded file was added.
  EXPECT_EQ(standIn_->call(1)->inputList, kept);
  EXPECT_EQ(driver.ends()[0].totalFiles, 1);
  EXPECT_EQ(driver.ends()[0].report, std::optional<std::string>("Completed Successfully"));
}

// An empty folder can only be kept by listing the folder itself. The cases set it apart from
// folders that merely look empty because a rule or missing rights hid their content; those must
// not be listed.
TEST_F(LegacyJobDriverTest, ASelectedFolderWithNoFileIsListedItselfUnlessSomethingInItWasExcluded) {
  const std::string file = ownedFile("set/a.txt", "a");
  ownedFile("set/b.tmp", "b");  // excluded before the folders come
  // "nested" holds nothing but an empty folder and is still listed, by its own name and not by the
  // inner one. The last three are the ones that must stay out.
  for (const char* folder : {"empty", "nested/inner", "only-excluded", "with-excluded/Music", "sealed"}) {
    fs::create_directories(home(folder));
    own(home(folder));
  }
  ownedFile("only-excluded/x.tmp", "x");
  ::chmod(home("sealed").c_str(), 0);
  const std::string preferences = home(".config/velmor/Velmor.plist");
  writePlist(preferences,
             {{"acct", PlistDict{{"User specified Exclusion", PlistDict{{home("with-excluded/Music"), true}}},
                                 {"Partial File Exclusion", PlistDict{{"*.tmp", true}}}}}});
  own(preferences);
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("set"), home("empty"), home("nested"), home("only-excluded"),
                                        home("with-excluded"), home("sealed"), home("empty")})))
      << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  std::set<std::string> listed;
  for (int n = 1; n <= standIn_->callCount(); ++n) {
    std::istringstream lines(standIn_->call(n)->inputList);
    for (std::string line; std::getline(lines, line);) listed.insert(line);
  }
  EXPECT_EQ(listed, (std::set<std::string>{home("empty"), home("nested"), file}));
  // rfind with position 0 tests only the beginning of the text, so the list must open with this
  // folder.
  EXPECT_EQ(standIn_->call(1)->inputList.rfind(home("empty"), 0), 0u) << "engine one takes the folders";
  // Folders are not counted as files.
  EXPECT_EQ(driver.ends()[0].totalFiles, 1);
}

// Runs the same job twice, first without and then with the wish to power off. The single power-off
// at the end must come from the second job.
TEST_F(LegacyJobDriverTest, AnAccountThatAsksForItPowersTheMachineOffAfterItsJob) {
  const std::string file = ownedFile("tree/a.txt", "a");
  const std::string preferences = home(".config/velmor/Velmor.plist");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    // The key's last character is a space and belongs to it; without the space this would be a
    // different key.
    writePlist(preferences, {{"acct", PlistDict{{"PowerAfterScheduledJob ", asked}}}});
    own(preferences);
    // The driver keeps the ends of both jobs, so the wait is for one more than there were before
    // this job.
    const std::size_t before = driver.ends().size();
    ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    ASSERT_TRUE(pump(*clock, [&] { return driver.ends().size() > before; }, std::chrono::seconds(1)));
    const std::string log = TempDir::read(driver.sessionLogPath());
    EXPECT_EQ(log.find(LegacyAfterJob::kShutdownLine) != std::string::npos, asked) << log;
  }
  // One entry after two jobs, and it carries the profile user's id, not that of root, as which the
  // test runs.
  EXPECT_EQ(host_.power_->offs, std::vector<uid_t>{profile_->uid()});
}

// Cancels while two lists are at work and two are waiting. The running engines end by themselves
// here, and the point is that nothing takes the waiting lists afterwards.
TEST_F(LegacyJobDriverTest, ACancelledJobStartsNoFurtherListAndEndsCancelled) {
  const int count = 2 * static_cast<int>(LegacyJobDriver::kListLimit) + 2;
  for (int n = 0; n < count; ++n) ownedFile("tree/f" + std::to_string(n), "x");
  dir_.write("state/users/acct/pause.txt", "1");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_EQ(driver.pendingLists().size(), 2u);
  // Set while the clock stands still, so neither engine's end has been handled and both lists are
  // sure to be waiting when the cancel comes.
  host_.cancelled_ = true;
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(standIn_->callCount(), 2);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::stopped);
  EXPECT_EQ(driver.ends()[0].report, std::optional<std::string>(" The scheduled backup has been cancelled."));
  EXPECT_EQ(host_.jobEnds_, 1);
  // No "Success" follows: the clients learn of the end through the job's end message, counted
  // above, and not through a state.
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated"}));
  EXPECT_FALSE(path.state().mIsRunning);
  // A cancelled job is not left paused either.
  EXPECT_EQ(TempDir::read(dir_.file("state/users/acct/pause.txt")), "0");
}

// Stopped engines look like failed ones, and a failed run would normally be retried. The cancel
// flag has to decide how their ends are read.
TEST_F(LegacyJobDriverTest, TheCancelEntrysStopOfTheEnginesEndsARunningJobAsACancelNotARetry) {
  // A minute for each file, so an end that comes within the wait below can only be due to the
  // stop.
  standIn_->setScript("slow 60000\n");
  for (int n = 0; n < 4; ++n) ownedFile("tree/f" + std::to_string(n), "x");
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(waitFor([&] { return standIn_->callCount() >= 1; }));
  host_.cancelled_ = true;
  // The flag goes up before the engines are stopped. In the other order an engine's end could be
  // handled while the job does not yet count as cancelled, and a retry would be planned.
  driver.stopEngines();
  // Well before the engine's own minute is over.
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); }));
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::stopped);
  EXPECT_EQ(driver.ends()[0].report, std::optional<std::string>(" The scheduled backup has been cancelled."));
  EXPECT_EQ(driver.retryCounts(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(host_.jobEnds_, 1);
}

// Two things must come together for this stop: the host reports a low battery and the job asks for
// the battery rule. The report is the same as for a cancel, so only the log text names the
// battery.
TEST_F(LegacyJobDriverTest, ALowBatteryStopsAScheduledBackupWithItsReason) {
  standIn_->setScript("slow 400\n");
  // Twenty files at 400 ms are 8 seconds of work, at least 4 for two engines, which leaves files
  // undone when the job is stopped.
  for (int n = 0; n < 20; ++n) ownedFile("tree/f" + std::to_string(n), "x");
  host_.batteryLow_ = true;
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  LegacyBackupJob j = job({home("tree")});
  j.batteryRule = true;
  ASSERT_TRUE(driver.ExecuteBackup(j)) << driver.lastFailure().value_or("");
  ASSERT_TRUE(waitFor([&] { return !driver.ends().empty(); }));
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::stopped);
  EXPECT_EQ(driver.ends()[0].texts.log, std::string(LegacyJobDriver::kLowBattery));
  EXPECT_EQ(driver.ends()[0].report, std::optional<std::string>(" The scheduled backup has been cancelled."));
  EXPECT_TRUE(host_.progress().empty());
  EXPECT_LT(driver.ends()[0].successes, 20);
}

// A refused key must give the same end each time, so two jobs run on one driver. Anything left
// over from the first, such as a reason or a running mark, would show in the second.
TEST_F(LegacyJobDriverTest, AKeyTheServerRefusesEndsEveryJobInTheEncryptionEnd) {
  standIn_->setScript("error-text encryption verification failed\nslow 20000\n");
  const std::string file = ownedFile("tree/a.txt", "a");
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  for (std::size_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
    ASSERT_TRUE(waitFor([&] { return driver.ends().size() == n; }));
    EXPECT_EQ(driver.ends().back().state, LegacyEndState::encryption);
    EXPECT_EQ(driver.ends().back().report, std::optional<std::string>("encryption verification failed"));
    const std::string log = TempDir::read(driver.sessionLogPath());
    EXPECT_TRUE(beforeEndTime(log).ends_with(
        "[Unable to continue the backup operation. Reason : encryption verification failed]\n"))
        << log;
    EXPECT_TRUE(
        TempDir::read(driver.sessionLogPath() + ".summary").ends_with("Reason : encryption verification failed]\n"));
    // The job's end can be seen before the stopped engines are gone. The next round starts only
    // when both are idle, so it does not meet an engine of the round before.
    ASSERT_TRUE(waitFor([&] { return driver.enginesIdle(); }));
    EXPECT_FALSE(path.state().mIsRunning);
  }
}

// The waiting lists are files and are read only when an engine is free. If one has vanished by
// then, the job cannot go on and has to close itself, stopping the other engine too.
TEST_F(LegacyJobDriverTest, AListThatIsGoneWhenItsTurnComesEndsTheJobWithoutStartingAnything) {
  // The engines' ends are seen on the job's clock only, so the lists go before either engine is done.
  const int count = 2 * static_cast<int>(LegacyJobDriver::kListLimit) + 2;
  for (int n = 0; n < count; ++n) ownedFile("tree/f" + std::to_string(n), "x");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_EQ(driver.pendingLists().size(), 2u);
  for (const std::string& list : driver.pendingLists()) ASSERT_EQ(::unlink(list.c_str()), 0);
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
  // The other engine was stopped; its runner sees it go on the clock.
  ASSERT_TRUE(pump(*clock, [&] { return driver.enginesIdle(); }, std::chrono::seconds(1)));
  EXPECT_EQ(driver.ends().size(), 1u);
  // An end of its own kind, neither a stop nor a lost connection. Its text sends the reader to the
  // log, since no engine gave a reason.
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::cleared);
  EXPECT_EQ(driver.ends()[0].texts.session,
            "Unable to continue backup operation. Verify the log information above for more details.");
  EXPECT_EQ(standIn_->callCount(), 2);
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_EQ(platform::PropertyList::readDictionary(dir_.file("state/SchedulerState")), (platform::PlistDict{{"SchedulerState", "0"}}));
}

// The numbers run in a ring from 2 to 9999. 1 is only a value to start from and does not come
// back: the number after 9999 is 2.
TEST(LegacyJobDriverNumbers, OutputFilesAreNumberedTwoToNineThousandNineHundredNinetyNine) {
  EXPECT_EQ(LegacyJobDriver::nextDataFileNumber(1), 2);
  EXPECT_EQ(LegacyJobDriver::nextDataFileNumber(9998), 9999);
  EXPECT_EQ(LegacyJobDriver::nextDataFileNumber(9999), 2);
  int number = 1;
  // From 1, 9998 steps of one lead to 1 + 9998 = 9999, so the loop passes through every number of
  // the ring once, and the next step wraps around.
  for (int start = 0; start < 9998; ++start) number = LegacyJobDriver::nextDataFileNumber(number);
  EXPECT_EQ(number, 9999);
  EXPECT_EQ(LegacyJobDriver::nextDataFileNumber(number), 2);
}

// Changes the preference three times over the job's life: before the start, during the run and
// after the end. The first two values must reach the throttle files and the last must not.
TEST_F(LegacyJobDriverTest, AJobPutsItsBandwidthLimitIntoTheThrottleFilesAndFollowsItsChangesUntilItEnds) {
  const std::string preferences = dir_.file("state/DaemonPreferences.plist");
  const std::string first = dir_.file("state/users/acct/BandwidthThrottleZts.plist");
  const std::string second = dir_.file("state/users/acct/VDThrottleB.txt");
  writePlist(preferences, {{"BandwidthThrottleKey", 40}});
  const std::string file = ownedFile("tree/a.txt", "a");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
  // The job's start puts the value in effect into both files and tells the account's applications once.
  EXPECT_EQ(TempDir::read(first), "40");
  EXPECT_EQ(TempDir::read(second), "40");
  // The message is a JSON list of key and value, with the value as text although the preference
  // holds a number.
  const std::string told = R"(["BandwidthThrottleKey","40"])";
  EXPECT_EQ(host_.bandwidth(), (std::vector<std::string>{"app:acct " + told, "monitors/100 " + told}));

  // A changed preference reaches the files on the next 3-second tick.
  writePlist(preferences, {{"BandwidthThrottleKey", 25}});
  clock->advance(std::chrono::seconds(3));
  // The tick writes one file after the other: wait for both, and for the change to be told.
  ASSERT_TRUE(waitFor([&] {
    // Each value is told twice, to the account's applications and to the monitors: two messages
    // from the start and two from the change make four.
    return TempDir::read(first) == "25" && TempDir::read(second) == "25" && host_.bandwidth().size() >= 4u;
  }));
  EXPECT_EQ(host_.bandwidth().size(), 4u);

  // Once the job has ended its tick is gone: nothing follows the preference any more.
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  writePlist(preferences, {{"BandwidthThrottleKey", 60}});
  // Nine seconds are three ticks of 3 seconds, so a tick that was still alive would have had
  // several chances to write the 60.
  clock->advance(std::chrono::seconds(9));
  driver.waitForStarts();
  EXPECT_EQ(TempDir::read(first), "25");
  EXPECT_EQ(host_.bandwidth().size(), 4u);
}

// The refused calls differ from the running job in everything: another file, and even a restore.
// Whatever they wrote into the shared state would show against the copies taken before them.
TEST_F(LegacyJobDriverTest, ASecondStartWhileAJobRunsChangesNothing) {
  const std::string file = ownedFile("tree/a.txt", "a");
  const std::string other = ownedFile("other/b.txt", "b");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(job({file}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  // Copies, not references, because the driver and the host go on working and the comparison needs
  // the values as they were before the refused starts.
  const auto lists = driver.writtenLists();
  const auto states = host_.states();
  const std::string destination = path.state().mDestinationPath;

  EXPECT_FALSE(driver.ExecuteBackup(job({other})));
  LegacyRestoreJob restore;
  restore.profile = profile_->name();
  restore.account = "acct";
  restore.restoreSet = {LegacyRestoreEntry{"/x", false}};
  EXPECT_FALSE(driver.ExecuteRestore(restore));
  driver.waitForStarts();
  // Being refused as a second start is not a failure of the running job, so its reason must stay
  // empty.
  EXPECT_FALSE(driver.lastFailure());
  EXPECT_EQ(driver.writtenLists(), lists);
  EXPECT_EQ(host_.states(), states);
  EXPECT_EQ(path.state().mDestinationPath, destination);
  EXPECT_TRUE(path.state().mIsRunning);

  // The running job ends as its own, having stored only its own file.
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  ASSERT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  EXPECT_EQ(standIn_->callCount(), 1);
  EXPECT_EQ(standIn_->call(1)->inputList.find(other), std::string::npos);
}

// The exception strikes at an awkward point: one engine is already running and the other cannot
// start. The job has to be closed for the clients, and the running engine's later end must not
// close it a second time.
TEST_F(LegacyJobDriverTest, AnExceptionWhileTheJobStartsItsEnginesEndsItForTheClientsAndTheNextOneRuns) {
  // The second engine's input is not named: its start throws after the first engine started.
  const std::vector<std::string> files{ownedFile("tree/a.txt", "a"), ownedFile("tree/b.txt", "b")};
  // Keeps the complete values, so the same driver can be given a working configuration again for
  // its second job.
  const PlistDict complete = resourceValues_;
  resource_.reset();
  resourceValues_.erase("SchedulerSourceBFilePath");
  resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  // The start is accepted, because the missing entry is only needed when the second engine is set
  // up. The exception therefore has to be caught in the later work and turned into a failure
  // reason.
  ASSERT_TRUE(driver.ExecuteBackup(job(files))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(driver.lastFailure());
  EXPECT_NE(driver.lastFailure()->find("no engine input"), std::string::npos) << *driver.lastFailure();
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_EQ(host_.jobEnds_, 1);
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));
  // The first engine's end decides nothing more for the failed job.
  clock->advance(std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  clock->advance(std::chrono::seconds(60));
  driver.waitForStarts();
  // ends() holds only jobs that were closed through their engines' ends. This one failed in its
  // start, so the clients were told once but no entry was added.
  EXPECT_TRUE(driver.ends().empty());
  // At most one: the first engine may have been stopped before its run was recorded, and the
  // second never had an input.
  EXPECT_LE(standIn_->callCount(), 1);
  EXPECT_EQ(host_.jobEnds_, 1);

  resource_.reset();
  resourceValues_ = complete;
  resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
  const int before = standIn_->callCount();
  ASSERT_TRUE(driver.ExecuteBackup(job(files))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  // Two files give one list to each engine, so both ran this time. Together with the normal end
  // this shows that the failed job left nothing behind that blocks the driver.
  EXPECT_EQ(standIn_->callCount() - before, 2);
  EXPECT_FALSE(path.state().mIsRunning);
}

}  // namespace
}  // namespace velmor::daemon
