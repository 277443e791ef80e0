#include "daemon/dedup/LocalVelmorDBManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "common/db/Database.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/LocalDBPathsFile.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "platform/LockedPlist.h"
#include "tests/support/MountedDrives.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

// The lock guards requests that come from batches. The tests read wrappers and calls without it,
// so they may do so only after waitForBatches().
class WrapperHost : public LocalVelmorDBManagerHost {
 public:
  // Keyed by the path the folder was held at, which the test knows; opened through the held folder.
  std::shared_ptr<LocalDBQueueWrapper> getLocalFMDBQueueWrapperObject(std::shared_ptr<const DriveIndexFolder> folder,
                                                                      const std::string& name,
                                                                      bool isDedupUser) override {
    std::lock_guard lock(mutex_);
    // The subscript adds an entry for each index asked for, even if opening it fails. An empty map
    // therefore proves that the manager never asked. The tests look up ".../LDB/acct/acct.dkenc",
    // which relies on where() having no closing slash.
    auto& wrapper = wrappers[folder->where() + "/" + name];
    if (!wrapper) {
      // The descriptor is read before the folder is moved into the braces; after the move the
      // pointer would be null.
      const int fd = folder->fd();
      wrapper = LocalDBQueueWrapper::openInFolder({std::move(folder), fd, true}, name, isDedupUser,
                                                  LocalDBQueueWrapper::Missing::create);
    }
    // Counts requests, including those answered with a wrapper that is already open.
    ++calls;
    return wrapper;
  }
  std::map<std::string, std::shared_ptr<LocalDBQueueWrapper>> wrappers;
  int calls = 0;

 private:
  std::mutex mutex_;
};

class LocalVelmorDBManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("media/Disk"));
    manager_ = std::make_unique<LocalVelmorDBManager>("acct", host_);
    // Replaces the manager's waits with nothing, so the tests don't sleep.
    manager_->setPause([](std::chrono::milliseconds) {});
  }
  // The path ends in a slash because the tests append the index name directly. The device id is
  // what the entries of dbpaths.xml are matched against.
  LocalListingBinding binding() const {
    LocalListingBinding bound;
    bound.userName = "acct";
    bound.mpcName = "/Mac1";
    bound.pathToUpdate = dir_.file("media/Disk/Velmor/LDB/acct/");
    bound.volumesRoot = dir_.file("media");
    bound.deviceId = "dev-mine";
    return bound;
  }
  // The size of 77 differs from that of the files the tests write, so an indexed size tells
  // whether it came from the disk or from the record.
  platform::PlistDict record(const std::string& path, const std::string& mpc = "Mac1") const {
    return {{"filename", path}, {"VersionNumber", "3"}, {"filesize", "77"}, {"checkSum", "abc"},
            {"folderID", "9"},  {"mpcName", mpc},        {"encFilename", "enc"}};
  }
  // name -> size of every indexed file.
  std::map<std::string, std::string> rows(const std::string& index) {
    // Reads through the wrapper the manager itself was given. The keys keep the stored quotes, as
    // in "'/src/'|'f.txt'". An index that was never asked for gives an empty map.
    std::map<std::string, std::string> out;
    auto found = host_.wrappers.find(index);
    if (found == host_.wrappers.end()) return out;
    found->second->dbQueue()->inDatabase([&](Database& db) {
      auto rs = db.executeQuery("SELECT dkfolder.NAME, dkfile.NAME, dkfile.FILE_SIZE FROM dkfile JOIN dkfolder ON "
                                "dkfile.DIRID = dkfolder.DIRID");
      while (rs && rs->next())
        out[rs->stringForColumnIndex(0) + "|" + rs->stringForColumnIndex(1)] = rs->stringForColumnIndex(2);
    });
    return out;
  }

  // The order matters: drives_ is built from dir_, and manager_ comes last so that it's destroyed
  // while the host it uses still exists.
  testsupport::TempDir dir_;
  testsupport::MountedDrives drives_{dir_, dir_.file("media"), {dir_.file("media/Disk")}};
  WrapperHost host_;
  std::unique_ptr<LocalVelmorDBManager> manager_;
};

// A thousand records only fill the batch; the next one starts it without addFilesToDB(). The first
// thousand name files that don't exist, so just one row is left, and the whole batch asks for its
// index once.
TEST_F(LocalVelmorDBManagerTest, ABatchStartsAtTheThousandAndFirstFile) {
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  const std::string file = dir_.write("src/f", "12345");
  for (int i = 0; i < 1000; ++i) manager_->addBackedUpFile(record(dir_.file("src/none" + std::to_string(i))));
  manager_->waitForBatches();
  EXPECT_EQ(host_.calls, 0);
  manager_->addBackedUpFile(record(file));
  manager_->waitForBatches();
  EXPECT_EQ(host_.calls, 1);
  EXPECT_EQ(rows(binding().pathToUpdate + "acct.dkenc").size(), 1u);
}

// After a failed run stops the updater, what the run sent is still indexed and nothing later is taken,
// until the next backup binds it again.
TEST_F(LocalVelmorDBManagerTest, AStoppedUpdaterIndexesWhatWasSentAndTakesNothingMore) {
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  const std::string sent = dir_.write("src/sent.txt", "1");
  const std::string late = dir_.write("src/late.txt", "2");
  const std::string next = dir_.write("src/next.txt", "3");
  manager_->addBackedUpFile(record(sent));
  // The record already handed over survives the stop. late.txt does exist on disk, so only the
  // stop can keep it out of the index.
  manager_->stopDBOperation();
  manager_->addBackedUpFile(record(late));
  manager_->addFilesToDB();
  manager_->waitForBatches();
  const std::string index = binding().pathToUpdate + "acct.dkenc";
  const auto names = [&] {
    std::set<std::string> out;
    // Cuts off the folder part of the key and keeps the quoted file name.
    for (const auto& [name, size] : rows(index)) out.insert(name.substr(name.rfind('|') + 1));
    return out;
  };
  EXPECT_EQ(names(), std::set<std::string>{"'sent.txt'"});

  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  manager_->addBackedUpFile(record(next));
  manager_->addFilesToDB();
  manager_->waitForBatches();
  // The new binding adds to the same index, so the row from before the stop is still there.
  EXPECT_EQ(names(), (std::set<std::string>{"'next.txt'", "'sent.txt'"}));
}

// Four records give two rows. f.txt is indexed with its real size of 5. The missing .idxlist file
// is still taken, with the 77 from its record, while the missing .txt file and the path below
// /private/ are dropped.
TEST_F(LocalVelmorDBManagerTest, NonDedupIndexTakesListFilesAndSkipsPrivatePaths) {
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  const std::string file = dir_.write("src/f.txt", "12345");
  manager_->addBackedUpFile(record(file));
  manager_->addBackedUpFile(record(dir_.file("src/missing.idxlist")));
  manager_->addBackedUpFile(record("/private/var/x"));
  manager_->addBackedUpFile(record(dir_.file("src/vanished.txt")));
  // Four records are far from starting a batch by themselves, so they have to be sent.
  manager_->addFilesToDB();
  manager_->waitForBatches();
  const auto indexed = rows(binding().pathToUpdate + "acct.dkenc");
  std::string names;
  for (const auto& [name, size] : indexed) names += name + "=" + size + "\n";
  ASSERT_EQ(indexed.size(), 2u) << names;
  EXPECT_NE(names.find("f.txt'=5"), std::string::npos) << names;
  EXPECT_NE(names.find("missing.idxlist'=77"), std::string::npos) << names;
  EXPECT_EQ(names.find("private"), std::string::npos) << names;
}

// For a backup the machine name is put in front unless the path already starts with it, with or
// without a slash: "/a" becomes "/Mac1/a", but "Mac1/a" only gains its slash. No path at all gives
// the machine's root, written with two backslashes. Otherwise the path comes back as it is, its
// apostrophe not doubled.
TEST_F(LocalVelmorDBManagerTest, NonDedupListingForm) {
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  struct Case {
    std::optional<std::string> path;
    bool forBackup;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, true, "\\\\Mac1"},
      {"/a/it's", false, "/a/it's"},
      {"/Mac1/a", true, "/Mac1/a"},
      {"Mac1/a", true, "/Mac1/a"},
      {"/a", true, "/Mac1/a"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    EXPECT_EQ(manager_->ldbWindowsPathWithString(path, c.forBackup), c.expected) << c.path.value_or("(none)");
  }
}

// The machine name in the record serves as the disk id. It names the folder below LDBNEW and also
// leads the indexed paths.
TEST_F(LocalVelmorDBManagerTest, DedupIndexLiesUnderTheDiskIdWithNamesOfItsMachine) {
  manager_->setIsDedupServer(true);
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  const std::string file = dir_.write("src/f.txt", "12345");
  manager_->addBackedUpFile(record(file, "disk7"));
  manager_->addFilesToDB();
  manager_->waitForBatches();
  const std::string index = dir_.file("media/Disk/Velmor/LDB/LDBNEW/disk7/acct.dkenc");
  EXPECT_TRUE(testsupport::TempDir::exists(index));
  const auto indexed = rows(index);
  ASSERT_EQ(indexed.size(), 1u);
  // Position 1, because position 0 holds the opening quote of the stored folder name.
  EXPECT_EQ(indexed.begin()->first.find("/disk7" + dir_.path()), 1u) << indexed.begin()->first;
  EXPECT_EQ(manager_->diskId(), "disk7");
}

// No record is added here, so the id can only come from the paths file, by way of the entry with
// the binding's device id. The file is written after binding, which shows that it's read when the
// id is needed.
TEST_F(LocalVelmorDBManagerTest, TheDiskIdIsThatOfThisAccountsDevice) {
  manager_->setIsDedupServer(true);
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  ASSERT_TRUE(LocalDBPathsFile::write(dir_.file("media/Disk/Velmor/LDB/dbpaths.xml"),
                                      {{"root-mine", "dev-mine", "LDBNEW/root-mine/acct.dkenc", "me"},
                                       {"root-other", "dev-other", "LDBNEW/root-other/bob.dkenc", "bob"}}));
  EXPECT_EQ(manager_->ldbWindowsPathWithString("/a/b", true), "/root-mine/a/b");
  EXPECT_EQ(manager_->dbPath(), dir_.file("media/Disk/Velmor/LDB/LDBNEW/root-mine/"));
}

// Records that name no machine take the disk id from the paths file, for this device only; without one
// nothing is written.
TEST_F(LocalVelmorDBManagerTest, RecordsWithoutAMachineNameTakeTheDiskIdOfThePathsFile) {
  manager_->setIsDedupServer(true);
  ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
  const std::string file = dir_.write("src/f.txt", "12345");
  manager_->addBackedUpFile(record(file, ""));
  manager_->addFilesToDB();
  manager_->waitForBatches();
  EXPECT_TRUE(host_.wrappers.empty()) << "no disk id, no index";
  // The other device's entry stands first, so a lookup that simply took the first entry would fail
  // the checks below.
  ASSERT_TRUE(LocalDBPathsFile::write(dir_.file("media/Disk/Velmor/LDB/dbpaths.xml"),
                                      {{"root-other", "dev-other", "LDBNEW/root-other/bob.dkenc", "bob"},
                                       {"root-mine", "dev-mine", "LDBNEW/root-mine/acct.dkenc", "me"}}));
  manager_->addBackedUpFile(record(file, ""));
  manager_->addFilesToDB();
  manager_->waitForBatches();
  const auto indexed = rows(dir_.file("media/Disk/Velmor/LDB/LDBNEW/root-mine/acct.dkenc"));
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_EQ(indexed.begin()->first.find("/root-mine" + dir_.path()), 1u) << indexed.begin()->first;
  EXPECT_EQ(host_.wrappers.count(dir_.file("media/Disk/Velmor/LDB/LDBNEW/root-other/acct.dkenc")), 0u);
}

// Refused are a folder outside the volumes root, a path that leaves it through "..", and one that
// passes through a symbolic link. In the last case nothing may appear in the link's target. The
// final call succeeds on the same drive, which shows that the link caused the refusal.
TEST_F(LocalVelmorDBManagerTest, IndexFoldersAreMadeOnlyBelowAVolumeWithoutLinks) {
  EXPECT_FALSE(LocalVelmorDBManager::createIndexFolder(dir_.file("elsewhere/LDB/"), dir_.file("media")));
  EXPECT_FALSE(LocalVelmorDBManager::createIndexFolder(dir_.file("media/../x/LDB/"), dir_.file("media")));
  std::filesystem::create_directories(dir_.file("target"));
  ASSERT_EQ(::symlink(dir_.file("target").c_str(), dir_.file("media/Disk/Velmor").c_str()), 0);
  EXPECT_FALSE(manager_->setCoreOperationUserObject(binding()));
  EXPECT_FALSE(testsupport::TempDir::exists(dir_.file("target/LDB")));
  EXPECT_TRUE(LocalVelmorDBManager::createIndexFolder(dir_.file("media/Disk/Other/LDB/acct/"), dir_.file("media")));
}

TEST_F(LocalVelmorDBManagerTest, ADriveGoneDuringTheBackupGetsNoIndexUnderItsEmptyMountPoint) {
  for (const bool dedup : {false, true}) {
    SCOPED_TRACE(dedup ? "dedup account" : "other account");
    // Mounts the drive again, since the previous pass through the loop ended with it unplugged and
    // binding needs a mounted one.
    drives_.mount({dir_.file("media/Disk")});
    manager_ = std::make_unique<LocalVelmorDBManager>("acct", host_);
    manager_->setPause([](std::chrono::milliseconds) {});
    manager_->setIsDedupServer(dedup);
    ASSERT_TRUE(manager_->setCoreOperationUserObject(binding()));
    // Unplugged: what was on the drive goes with it, and its mount point stays behind, empty.
    drives_.mount({});
    // Binding made the index folder on the drive; removing it leaves the mount point as empty as
    // after a real unplugging.
    std::filesystem::remove_all(dir_.file("media/Disk/Velmor"));
    // Drops indexes opened earlier, so that an entry found later must come from the batch sent
    // after the drive went.
    host_.wrappers.clear();
    manager_->addBackedUpFile(record(dir_.write("src/f.txt", "12345"), "disk7"));
    manager_->addFilesToDB();
    manager_->waitForBatches();
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("media/Disk")));
    EXPECT_TRUE(host_.wrappers.empty());
  }
  // Nor is a binding made to a mount point with nothing mounted on it.
  EXPECT_FALSE(manager_->setCoreOperationUserObject(binding()));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("media/Disk")));
}

// The key marker is "key" for an account with its own key and "NA" for one with the default key.
// For the older account it isn't checked.
TEST_F(LocalVelmorDBManagerTest, BindingRewritesTheLocalDetailsFileWithItsOwnKeyMarker) {
  struct Case {
    const char* name;
    bool zts, defaultKey;
    const char* web;
    std::optional<std::string> encryptionKey;
  };
  const Case cases[] = {
      {"own key", true, false, "", "key"},
      {"default key", true, true, "web.example", "NA"},
      {"older account", false, false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalListingBinding bound = binding();
    bound.ldbDetailsFile = dir_.file("state/acct/LDBLocal/LDBDetails.plist");
    // The values follow the member order of the details: account name, typed login name, server,
    // web server, then the two flags.
    bound.details = {"acct", "typed", "srv.example", c.web, c.zts, c.defaultKey};
    std::filesystem::create_directories(dir_.file("state/acct/LDBLocal"));
    // Seeds one key for each outcome: the password must go, the web server is replaced or removed,
    // and an unrelated key must stay.
    ASSERT_TRUE(platform::LockedPlist::update(bound.ldbDetailsFile, [](platform::PlistDict& dict) {
      dict["Password"] = "old secret";
      dict["WebDAVServer"] = "old.example";
      dict["kept"] = "yes";
    }));
    ASSERT_TRUE(manager_->setCoreOperationUserObject(bound));
    const auto details = platform::LockedPlist::read(bound.ldbDetailsFile);
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->contains("Password"));
    EXPECT_EQ(details->at("kept").stringValue(), "yes");
    EXPECT_EQ(details->at("User Name").stringValue(), c.zts ? "acct" : "typed");
    EXPECT_EQ(details->at("Server IP").stringValue(), "srv.example");
    // Looks at the string's first character: the entry is expected just when the case has a web
    // server.
    EXPECT_EQ(details->contains("WebDAVServer"), *c.web != 0);
    EXPECT_EQ(details->at("Account Type").boolValue(), c.zts);
    if (c.encryptionKey) {
      EXPECT_EQ(details->at("Encryption Key").stringValue(), *c.encryptionKey);
    }
    // A local destination's file never asks for a recalculating listing.
    EXPECT_FALSE(details->contains("Should perform listing for recalculate"));
    EXPECT_FALSE(details->contains("Is listing done for recalculate"));
  }
}

}  // namespace
}  // namespace velmor::daemon
