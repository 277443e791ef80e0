// The attribute lists of a backup folder's entries: what each list holds, what the upload names, and what
// applying lists may change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "common/foundation/VDXattrWrapper.h"
#include "daemon/engine/ClientVDXattrBackupManager.h"
#include "platform/PropertyList.h"
#include "tests/daemon/engine/ManagerTestFixture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using Set = VDXattrWrapper::AttributeSet;

// Writes extended attributes on a small backup folder, lets the manager save them as one property
// list per top-level entry, and reads the lists back; other tests apply prepared lists to a
// restored tree. Uploads go to a lambda that records the file's text and the server path instead
// of contacting a server. They may run on another thread, so a test calls waitForUploads after
// backupFile and before it looks at the recorded values. The last test goes through the operation
// manager to show that it wires the same steps together.
class ClientVDXattrBackupManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backups_ = dir_.file("Backups.backupdb");
    fs::create_directories(backups_ + "/A/C");
    dir_.write("Backups.backupdb/A/B", "b");
    dir_.write("Backups.backupdb/D", "d");
    // This is fixture data and a probe in one: a file system that refuses user attributes makes
    // the test skip instead of fail.
    if (!VDXattrWrapper::setData("a-value", "user.a", backups_ + "/A", false))
      GTEST_SKIP() << "the temporary folder's file system refuses user attributes";
    VDXattrWrapper::setData("b-value", "user.b", backups_ + "/A/B", false);
    ::setxattr((backups_ + "/A/B").c_str(), "trusted.hidden", "t", 1, 0);  // only root may; never saved
    out_ = dir_.file("TimeMachine/1");
    fs::create_directories(out_);
    services_->setTypeOfUser("jdoe", 0);
    manager_.SetUserName("jdoe");
  }
  // A list file read back: key -> attribute set.
  std::map<std::string, Set> list(const std::string& path) const {
    std::map<std::string, Set> sets;
    // A list that is missing or cannot be parsed gives an empty map. That differs from an entry
    // without attributes, which gives its key with an empty set.
    const auto value = platform::PropertyList::readFile(path);
    if (!value || !value->asDict()) return sets;
    for (const auto& [key, entry] : *value->asDict()) {
      Set set;
      // Values are stored as binary data, so they are copied byte for byte into the string.
      for (const auto& [name, data] : *entry.asDict())
        set.emplace(name, std::string(data.asData()->bytes.begin(), data.asData()->bytes.end()));
      sets.emplace(key, set);
    }
    return sets;
  }

  TempDir dir_;
  std::string backups_;
  std::string out_;
  testsupport::FakeDaemonServices::Scoped services_;
  std::mutex mutex_;
  std::vector<std::string> uploadedLists_;
  std::vector<std::string> serverPaths_;
  // Declared last, so it is destroyed first: the upload lambda uses the mutex and the vectors
  // above, which must outlive the manager.
  ClientVDXattrBackupManager manager_{
      [this](Backup& uploader, const std::string& listFile, const std::string&) {
        std::lock_guard lock(mutex_);
        // The text is taken at upload time, so it shows what the list file held when it was handed
        // over.
        uploadedLists_.push_back(TempDir::read(listFile));
        // Path and nick name are joined by a bar; an empty nick name leaves the bar at the end.
        serverPaths_.push_back(uploader.ServerPath() + "|" + uploader.nickName());
        return 0;
      }};
};

TEST_F(ClientVDXattrBackupManagerTest, EachEntryGetsAListOfItsOwnAndItsItemsUserAttributes) {
  manager_.storeXattributesForTimeMachine(backups_, out_);
  // A's list holds A itself, its file B and its folder C. C has no attributes but still gets a
  // key.
  EXPECT_EQ(list(out_ + "/.__A.idxlist"),
            (std::map<std::string, Set>{
                {"A", {{"user.a", "a-value"}}}, {"B", {{"user.b", "b-value"}}}, {"C", {}}}));
  // An entry without attributes still gets its list, with an empty set.
  EXPECT_EQ(list(out_ + "/.__D.idxlist"), (std::map<std::string, Set>{{"D", {}}}));
  // The attribute values may be private, so the list must be readable and writable by its owner
  // alone.
  struct stat info {};
  ASSERT_EQ(::lstat((out_ + "/.__A.idxlist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A leftover file in the work folder is not uploaded.
  dir_.write("TimeMachine/1/leftover.txt", "x");
  manager_.backupFile(out_, "/Laptop" + backups_);
  manager_.waitForUploads();
  // The upload list holds bare file names, one per line, with no newline after the last.
  EXPECT_EQ(TempDir::read(out_ + "/source.txt"), ".__A.idxlist\n.__D.idxlist");
  EXPECT_EQ(uploadedLists_, std::vector<std::string>{".__A.idxlist\n.__D.idxlist"});
}

TEST_F(ClientVDXattrBackupManagerTest, ADedupAccountUploadsUnderTheFirstComponentAsItsNickName) {
  // Type 2 gives the nick name "Laptop", the first component of the server path; type 0 leaves it
  // empty. The server path itself is the same in both cases.
  services_->setTypeOfUser("jdoe", 2);
  EXPECT_TRUE(manager_.backupXattributeList(out_ + "/source.txt", "/Laptop/data/Backups.backupdb", out_));
  services_->setTypeOfUser("jdoe", 0);
  EXPECT_TRUE(manager_.backupXattributeList(out_ + "/source.txt", "/Laptop/data/Backups.backupdb", out_));
  EXPECT_EQ(serverPaths_, (std::vector<std::string>{"/Laptop/data/Backups.backupdb|Laptop",
                                                    "/Laptop/data/Backups.backupdb|"}));
}

TEST_F(ClientVDXattrBackupManagerTest, AFailingUploadIsTriedFiveTimes) {
  int attempts = 0;
  ClientVDXattrBackupManager failing([&attempts](Backup&, const std::string&, const std::string&) {
    ++attempts;
    // Any attempt that returned 0 would end the retries early, so a constant failure shows the
    // full count.
    return -1;
  });
  EXPECT_FALSE(failing.backupXattributeList(out_ + "/source.txt", "/Laptop", out_));
  EXPECT_EQ(attempts, 5);
}

TEST_F(ClientVDXattrBackupManagerTest,
       ApplyingSetsOnlyUserAttributesOfTheEntryAndItsItemsAndRemovesEveryList) {
  const std::string restored = dir_.file("restored");
  fs::create_directories(restored + "/E");
  dir_.write("restored/E/inner", "i");
  dir_.write("restored/F", "f");
  dir_.write("restored/outside", "o");
  // A link to a file beside it: applying L's list through the link would change "outside", which
  // is checked at the end.
  fs::create_symlink(restored + "/outside", restored + "/L");
  const auto data = [](const std::string& text) {
    return platform::PlistValue(platform::PlistData{std::vector<std::uint8_t>(text.begin(), text.end())});
  };
  const auto write = [&](const std::string& entry, const platform::PlistDict& sets) {
    // ASSERT_TRUE returns from the function it stands in, here the lambda, so a failed write does
    // not by itself end the test.
    ASSERT_TRUE(platform::PropertyList::writeFile(restored + "/.__" + entry + ".idxlist",
                                                  platform::PlistValue(sets)));
  };
  // Taken relative to the folder E, the third key leads to restored/outside, so it must be refused
  // while the entry and its item are accepted.
  write("E", {{"E", platform::PlistDict{{"user.e", data("1")}, {"trusted.x", data("2")}}},
              {"inner", platform::PlistDict{{"user.i", data("3")}}},
              {"../outside", platform::PlistDict{{"user.escape", data("4")}}}});
  // Neither name may be set: one lies outside the user namespace, the other contains a slash. F
  // must end up without attributes.
  write("F", {{"F", platform::PlistDict{{"trusted.x", data("5")}, {"user.a/b", data("6")}}}});
  write("L", {{"L", platform::PlistDict{{"user.l", data("7")}}},
              {"outside", platform::PlistDict{{"user.o", data("8")}}}});
  // A list whose entry is gone, and one that is no list at all.
  write("gone", {{"gone", platform::PlistDict{{"user.g", data("9")}}}});
  dir_.write("restored/.__F2.idxlist", "not a property list");
  dir_.write("restored/F2", "f2");

  manager_.resetXattributesForTimeMachine(restored);
  EXPECT_EQ(VDXattrWrapper::allXattributes(restored + "/E", false), (Set{{"user.e", "1"}}));
  EXPECT_EQ(VDXattrWrapper::allKeysAtPath(restored + "/E", false), std::vector<std::string>{"user.e"});
  EXPECT_EQ(VDXattrWrapper::allXattributes(restored + "/E/inner", false), (Set{{"user.i", "3"}}));
  EXPECT_TRUE(VDXattrWrapper::allKeysAtPath(restored + "/F", false).empty());
  // One check covers three ways to reach this file: the climbing key in E's list, the link L, and
  // the item key in L's list.
  EXPECT_TRUE(VDXattrWrapper::allKeysAtPath(restored + "/outside", false).empty());
  for (const char* name : {".__E.idxlist", ".__F.idxlist", ".__L.idxlist", ".__F2.idxlist"})
    EXPECT_FALSE(TempDir::exists(restored + "/" + name)) << name;
}

TEST_F(ClientVDXattrBackupManagerTest, TheUsersFilesAreReadWithTheProfilesRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Root's own entry, which the profile's user may not read.
  ::chmod((backups_ + "/D").c_str(), 0600);
  // Reading a user attribute needs read permission on the file, so with mode 0600 the profile's
  // user cannot get at this value.
  VDXattrWrapper::setData("secret", "user.d", backups_ + "/D", false);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(backups_.c_str(), 0755);
  manager_.setProfile("nobody");
  manager_.storeXattributesForTimeMachine(backups_, out_);
  // The list for D is still written, with an empty set; the unreadable value is left out and does
  // not stop the run.
  EXPECT_EQ(list(out_ + "/.__D.idxlist"), (std::map<std::string, Set>{{"D", {}}}));
  // A's attribute still arrives, so the change of user has not simply blocked all reading.
  EXPECT_EQ(list(out_ + "/.__A.idxlist").at("A"), (Set{{"user.a", "a-value"}}));
}

using AttributeStepTest = manager_test::ManagerFixture;

TEST_F(AttributeStepTest, ABackupOfABackupFolderLeavesItsListsInTheAccountsCopyFolder) {
  const std::string backups = dir_.file("set/Backups.backupdb");
  dir_.write("set/Backups.backupdb/D", "d");
  if (!VDXattrWrapper::setData("v", "user.d", backups + "/D", false))
    GTEST_SKIP() << "the temporary folder's file system refuses user attributes";
  // The profile's user reads the set.
  ::chmod(dir_.path().c_str(), 0755);
  auto manager = makeManager(0, 0, 0);
  ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
  // Neither path is the backup folder itself: one lies beside it and the other inside, so the
  // manager has to recognise the folder from an entry below it.
  model_->setOperationSet({dir_.file("set/other"), backups + "/D"});
  manager->initiateTimeMachineBackup();
  // The lists are uploaded in the background, so the test waits before it looks into the copy
  // folder.
  manager->attributeBackupManager().waitForUploads();
  const std::string copy = dir_.file("root/jdoe/TimeMachine/1");
  EXPECT_TRUE(TempDir::exists(copy + "/.__D.idxlist"));
  EXPECT_EQ(TempDir::read(copy + "/source.txt"), ".__D.idxlist");
  // The attribute manager must have received the account name and the utility's path from the
  // operation manager, as nothing here sets them on it.
  EXPECT_EQ(manager->attributeBackupManager().UserName(), "jdoe");
  EXPECT_EQ(manager->attributeBackupManager().exePath(), "/opt/velmor-test/storage-utility");
}

}  // namespace
}  // namespace velmor::daemon
