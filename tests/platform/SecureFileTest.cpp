/*
 * Exercises SecureFile in a real temporary folder and judges calls by two things: the errno they
 * report and what is on disk afterwards. Refusals are therefore mostly paired with a look at the
 * file or folder that had to stay untouched. Links, FIFOs and sparse files are made with system
 * calls, so the kernel's own behaviour is part of what is tested. The simulated write failure is
 * state shared by the whole class, which the fixture clears after each test. Checks that depend on
 * file ownership need root and are skipped without it.
 */
#include "platform/SecureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives no fixed order and callers compare whole lists. Hidden
// names are included, so a leftover temporary file shows up whatever it is called.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SecureFileTest : public ::testing::Test {
 protected:
  // The fault hook is static and would outlive the fixture. Clearing it here also covers a test
  // that leaves early through a failed ASSERT.
  void TearDown() override { SecureFile::setWriteFaultForTesting({}); }
  testsupport::TempDir dir;
};

TEST_F(SecureFileTest, AtomicWriteReplacesTheFileWithTheGivenMode) {
  for (const SecureFile::Sync sync : {SecureFile::Sync::durable, SecureFile::Sync::unsynced}) {
    SCOPED_TRACE(static_cast<int>(sync));
    const std::string path = dir.write("settings.plist", "old");
    ASSERT_TRUE(SecureFile::writeAtomically(path, "new content", 0640, std::nullopt, sync).ok());
    EXPECT_EQ(testsupport::TempDir::read(path), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"settings.plist"});
  }
}

TEST_F(SecureFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string big(300 * 1024, 'x');
  // Fail before anything is written, and midway after some blocks reached the disk.
  for (const std::size_t failAt : {std::size_t{0}, std::size_t{128 * 1024}}) {
    SCOPED_TRACE(failAt);
    const std::string path = dir.write("archive.plist", "old");
    // The hook gets the bytes written so far and answers whether writing may go on. With failAt 0
    // the first question, 0 < 0, already fails; with 131072 writing goes on until that count is
    // reached, well inside the 307200 bytes of big.
    SecureFile::setWriteFaultForTesting([failAt](std::size_t written) { return written < failAt; });
    const auto status = SecureFile::writeAtomically(path, big);
    SecureFile::setWriteFaultForTesting({});
    EXPECT_EQ(status.error, EIO);
    EXPECT_EQ(testsupport::TempDir::read(path), "old");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"archive.plist"});
  }
}

TEST_F(SecureFileTest, WriteIntoAMissingFolderFailsCleanly) {
  EXPECT_EQ(SecureFile::writeAtomically(dir.file("absent/file"), "x").error, ENOENT);
}

TEST_F(SecureFileTest, OwnerAndModeAreSetBeforeTheFileAppears) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::string path = dir.file("profile.plist");
  ASSERT_TRUE(SecureFile::writeAtomically(path, "x", 0600, SecureFile::Owner{4321, 4322}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SecureFileTest, SymlinkPlantedAtTheTargetIsRefusedAndItsTargetUntouched) {
  const std::string victim = dir.write("victim", "precious");
  struct Case {
    const char* name;
    // Answers the errno, 0 for success, so calls that return a status and calls that return a
    // value can share one check.
    std::function<int(const std::string&)> act;
  };
  const Case cases[] = {
      {"writeAtomically", [](const std::string& p) { return SecureFile::writeAtomically(p, "evil").error; }},
      {"writeAtomically unsynced",
       [](const std::string& p) {
         return SecureFile::writeAtomically(p, "evil", 0644, std::nullopt, SecureFile::Sync::unsynced).error;
       }},
      {"append", [](const std::string& p) { return SecureFile::append(p, "evil").error; }},
      {"readAll",
       [](const std::string& p) {
         SecureFile::Status s;
         return SecureFile::readAll(p, platform::SecureFile::kListFileBytes, &s) ? 0 : s.error;
       }},
      {"createInFolder",
       [this](const std::string&) {
         // Ignores the path it is given: this call takes folder and name apart, and the name link
         // in this folder is the same entry.
         SecureFile::Status s;
         return SecureFile::createInFolder(dir.path(), "link", 0600, std::nullopt, &s) ? 0 : s.error;
       }},
  };
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.act(link), ELOOP);
    EXPECT_EQ(testsupport::TempDir::read(victim), "precious");
    // The link must survive too: a rename over it would leave the victim intact, yet would not be
    // the refusal expected here.
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST_F(SecureFileTest, AppendCreatesThenAppendsAndNeverBlocksOnAFifo) {
  const std::string path = dir.file("log.txt");
  ASSERT_TRUE(SecureFile::append(path, "one\n", 0600).ok());
  ASSERT_TRUE(SecureFile::append(path, "two\n").ok());
  EXPECT_EQ(testsupport::TempDir::read(path), "one\ntwo\n");

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SecureFile::Status status;
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a blocking
  // open would hang the test. The call must return and report EINVAL, since this is not a regular
  // file.
  EXPECT_FALSE(SecureFile::readAll(fifo, platform::SecureFile::kListFileBytes, &status));
  EXPECT_EQ(status.error, EINVAL);
}

TEST_F(SecureFileTest, CreateInFolderChecksTheFolderTheNameAndHardLinks) {
  const std::string folder = dir.file("profile");
  fs::create_directory(folder);
  const std::string outside = dir.write("outside", "keep me");

  SecureFile::Status status;
  {
    auto fd = SecureFile::createInFolder(folder, "state.plist", 0600, std::nullopt, &status);
    ASSERT_TRUE(fd) << status.message();
    ASSERT_EQ(::write(fd.get(), "abc", 3), 3);
  }
  EXPECT_EQ(testsupport::TempDir::read(folder + "/state.plist"), "abc");
  // An existing file is emptied, not appended to.
  EXPECT_TRUE(SecureFile::createInFolder(folder, "state.plist", 0600));
  EXPECT_EQ(testsupport::TempDir::read(folder + "/state.plist"), "");

  // A name must be one plain component. With "../escape" the file would land beside the folder,
  // and "a/b" would lead through a second one; the empty and dot names do not name a file at all.
  for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SecureFile::createInFolder(folder, bad, 0600, std::nullopt, &status));
    EXPECT_EQ(status.error, EINVAL);
  }

  // A hard link to a file elsewhere must not be emptied or taken over.
  ASSERT_EQ(::link(outside.c_str(), (folder + "/hard").c_str()), 0);
  // Both names share one inode, so emptying the file or applying 0666 under the name hard would
  // change outside as well. Its link count is now 2, which EMLINK reports.
  EXPECT_FALSE(SecureFile::createInFolder(folder, "hard", 0666, std::nullopt, &status));
  EXPECT_EQ(status.error, EMLINK);
  EXPECT_EQ(testsupport::TempDir::read(outside), "keep me");

  // The folder itself must not be a link.
  const std::string linkedFolder = dir.file("linked");
  ASSERT_EQ(::symlink(folder.c_str(), linkedFolder.c_str()), 0);
  EXPECT_FALSE(SecureFile::createInFolder(linkedFolder, "x", 0600, std::nullopt, &status));
  EXPECT_FALSE(fs::exists(folder + "/x"));
  EXPECT_FALSE(SecureFile::createFolderInFolder(linkedFolder, "sub", 0700).ok());
  EXPECT_FALSE(fs::exists(folder + "/sub"));
}

TEST_F(SecureFileTest, CreateFolderInFolderSetsModeAndRefusesALinkedName) {
  ASSERT_TRUE(SecureFile::createFolderInFolder(dir.path(), "cache", 0750).ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("cache").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(SecureFile::createFolderInFolder(dir.path(), "cache", 0700).ok());

  const std::string elsewhere = dir.file("elsewhere");
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir.file("planted").c_str()), 0);
  EXPECT_FALSE(SecureFile::createFolderInFolder(dir.path(), "planted", 0700).ok());
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  // The mode 0755 was set by chmod, so the umask plays no part; finding 0700 here would mean the
  // mode was applied through the link.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(SecureFileTest, RemoveNeverFollowsLinks) {
  const std::string outside = dir.file("outside");
  dir.write("outside/keep.txt", "keep");
  dir.write("tree/a/b.txt", "b");
  dir.write("tree/c.txt", "c");
  // This link lies inside the tree, so the recursive removal meets it; it must delete the link as
  // an entry and not descend into outside.
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("tree/a/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("toplink").c_str()), 0);

  ASSERT_TRUE(SecureFile::remove(dir.file("tree")).ok());
  EXPECT_FALSE(fs::exists(dir.file("tree")));
  ASSERT_TRUE(SecureFile::remove(dir.file("toplink")).ok());
  EXPECT_FALSE(fs::is_symlink(dir.file("toplink")));
  EXPECT_EQ(testsupport::TempDir::read(outside + "/keep.txt"), "keep");
  EXPECT_EQ(SecureFile::remove(dir.file("tree")).error, ENOENT);
}

// A link on the way is followed only when no user could have planted or changed it. The test plants links
// as a user would leave them: owned by another user, or owned by root but in a folder others may write.
TEST_F(SecureFileTest, ALinkPlantedAtAnyComponentOnTheWayIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link away";
  const std::string victim = dir.file("victim");
  dir.write("victim/keep.txt", "precious");
  dir.write("victim/sub/inner.txt", "inner");
  // Open to everyone's writes with the sticky bit, like /tmp. The separate chmod is needed because
  // the umask limits the mode a new folder gets.
  fs::create_directory(dir.file("shared"));
  ::chmod(dir.file("shared").c_str(), 01777);

  struct Case {
    const char* name;
    std::function<int(const std::string& folder)> act;  // acts on folder + "/..."; answers the errno
  };
  const auto statusOf = [](SecureFile::Status s) { return s.error; };
  // In these cases the link stands for a folder on the way, not for the last name: given foreign,
  // the first one writes to foreign/keep.txt, which would be victim/keep.txt if the link were
  // followed.
  const Case cases[] = {
      {"writeAtomically",
       [&](const std::string& f) { return statusOf(SecureFile::writeAtomically(f + "/keep.txt", "evil")); }},
      {"append", [&](const std::string& f) { return statusOf(SecureFile::append(f + "/keep.txt", "evil")); }},
      {"readAll",
       [](const std::string& f) {
         SecureFile::Status s;
         return SecureFile::readAll(f + "/keep.txt", SecureFile::kSmallFileBytes, &s) ? 0 : s.error;
       }},
      {"readAll deeper",
       [](const std::string& f) {
         SecureFile::Status s;
         return SecureFile::readAll(f + "/sub/inner.txt", SecureFile::kSmallFileBytes, &s) ? 0 : s.error;
       }},
      {"openFolder",
       [](const std::string& f) {
         SecureFile::Status s;
         return SecureFile::openFolder(f + "/sub", &s) ? 0 : s.error;
       }},
      {"makeFolders",
       [](const std::string& f) {
         SecureFile::Status s;
         return SecureFile::makeFolders(f + "/made/deeper", 0700, std::nullopt, &s) ? 0 : s.error;
       }},
      {"createInFolder",
       [](const std::string& f) {
         SecureFile::Status s;
         return SecureFile::createInFolder(f + "/sub", "inner.txt", 0600, std::nullopt, &s) ? 0 : s.error;
       }},
      {"createFolderInFolder",
       [&](const std::string& f) {
         return statusOf(SecureFile::createFolderInFolder(f + "/sub", "new", 0777));
       }},
      {"remove", [&](const std::string& f) { return statusOf(SecureFile::remove(f + "/sub")); }},
  };
  // One link owned by another user, one of root's in a folder anyone may write.
  const std::string foreign = dir.file("foreign");
  ASSERT_EQ(::symlink(victim.c_str(), foreign.c_str()), 0);
  // lchown changes the link itself; chown would follow it and give victim away instead.
  ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
  // This link stays root's because the test runs as root, so only the folder it lies in makes it
  // unfit to follow.
  const std::string inShared = dir.file("shared/link");
  ASSERT_EQ(::symlink(victim.c_str(), inShared.c_str()), 0);
  // Two links times nine calls. The victim is checked after each call, so a change is reported
  // under the name of the call that caused it.
  for (const std::string& link : {foreign, inShared}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(link + " " + c.name);
      EXPECT_EQ(c.act(link), ELOOP);
      EXPECT_EQ(entriesOf(victim), (std::vector<std::string>{"keep.txt", "sub"}));
      EXPECT_EQ(entriesOf(victim + "/sub"), std::vector<std::string>{"inner.txt"});
      EXPECT_EQ(testsupport::TempDir::read(victim + "/keep.txt"), "precious");
      EXPECT_EQ(testsupport::TempDir::read(victim + "/sub/inner.txt"), "inner");
    }
  }
  // A link root made in root's own folder is the system's (a moved home, /var/run): it is followed on the
  // way, though never as the folder a call names nor as the file.
  const std::string trusted = dir.file("trusted");
  ASSERT_EQ(::symlink(victim.c_str(), trusted.c_str()), 0);
  SecureFile::Status status;
  // Position decides: here the link stands above sub, the folder that holds the file, so it is
  // followed.
  EXPECT_EQ(SecureFile::readAll(trusted + "/sub/inner.txt", SecureFile::kSmallFileBytes, &status), "inner");
  EXPECT_TRUE(SecureFile::openFolder(trusted + "/sub", &status)) << status.message();
  // Now the link is the very folder the call names. In the write below it is the folder that
  // directly holds keep.txt. Both give ELOOP although root owns the link.
  EXPECT_FALSE(SecureFile::openFolder(trusted, &status));
  EXPECT_EQ(status.error, ELOOP);
  EXPECT_EQ(SecureFile::writeAtomically(trusted + "/keep.txt", "evil").error, ELOOP);
  EXPECT_EQ(testsupport::TempDir::read(victim + "/keep.txt"), "precious");
}

TEST_F(SecureFileTest, ReadsStopAtTheirMaximumWhateverTheFileClaimsAndReadOwnedTakesOnlyTheOwnersFile) {
  // A sparse file claims gigabytes: refused before a byte is read or reserved.
  const std::string sparse = dir.write("sparse", "");
  // Sets a size of 2^31 bytes without writing data. The shift is done in off_t because the result
  // does not fit a 32-bit int.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  SecureFile::Status status;
  EXPECT_FALSE(SecureFile::readAll(sparse, 1024, &status));
  EXPECT_EQ(status.error, EFBIG);
  // Exactly the maximum is read; one byte more is not.
  const std::string exact = dir.write("exact", std::string(1024, 'x'));
  EXPECT_EQ(SecureFile::readAll(exact, 1024, &status).value_or("").size(), 1024u);
  EXPECT_FALSE(SecureFile::readAll(exact, 1023, &status));
  EXPECT_EQ(status.error, EFBIG);

  // The size checks above need no special rights, so they have already run when the rest is
  // skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const SecureFile::Owner user{4321, 4321};
  const std::string own = dir.write("own", "mine");
  ASSERT_EQ(::chown(own.c_str(), user.uid, user.gid), 0);
  EXPECT_EQ(SecureFile::readOwned(own, 1024, user, &status), "mine");
  EXPECT_FALSE(SecureFile::readOwned(own, 1024, SecureFile::Owner{4322, 4322}, &status));
  EXPECT_EQ(status.error, EPERM);
  // Root's own file is also taken; a second name of any file is not.
  EXPECT_EQ(SecureFile::readOwned(exact, 2048, user, &status).value_or("").size(), 1024u);
  // The same file was accepted a moment ago; only its link count changes, from 1 to 2. Unlike
  // createInFolder, which answers EMLINK, readOwned reports this as EPERM.
  ASSERT_EQ(::link(exact.c_str(), dir.file("second").c_str()), 0);
  EXPECT_FALSE(SecureFile::readOwned(exact, 2048, user, &status));
  EXPECT_EQ(status.error, EPERM);
}

}  // namespace
}  // namespace platform
