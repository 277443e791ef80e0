/*
 * Exercises a per-user secret store kept as one file per service and account below the user's
 * home. The fixture redirects every home lookup to a temporary folder, so tests can plant links,
 * pipes and foreign files in the store and then watch the next call refuse them. Calls that change
 * the store return an error code, so a false result means success. Reads return no value on
 * failure and can give the reason through an optional error argument.
 */
#include "platform/Keychain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class KeychainTest : public ::testing::Test {
 protected:
  // The lookup ignores the user name and gives the temporary home for everyone. It reads home_ at
  // each call through the captured this. The effective user needs an entry in the password
  // database, since its name is taken from there.
  KeychainTest()
      : me_(::getpwuid(::geteuid())->pw_name),
        keychain_([this](std::string_view) { return std::optional<std::string>(home_.path()); }) {}

  std::string store() const { return home_.file(".local/share/velmor/keychain"); }
  // Rebuilds the path from the same naming function, so that a test can swap the file behind the
  // keychain's back.
  std::string item(std::string_view service, std::string_view account) const {
    return store() + "/" + Keychain::itemName(service, account);
  }
  static struct stat statOf(const std::string& path) {
    struct stat info {};
    // lstat describes a symlink itself, so a link in place of a file would show in the type
    // instead of passing for its target.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }

  testsupport::TempDir home_;
  std::string me_;
  Keychain keychain_;
};

TEST_F(KeychainTest, StoresReplacesAndRemovesSecrets) {
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann@example.com"), std::nullopt);
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann@example.com", "s3cret"));
  // The length is given because a plain literal would end at the NUL: 4 letters, the NUL, 3
  // letters and the newline make 9 bytes.
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "bob@example.com", std::string("with\0nul\n", 9)));
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann@example.com"), "s3cret");
  EXPECT_EQ(keychain_.password(me_, "Velmor", "bob@example.com"), std::string("with\0nul\n", 9));

  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann@example.com", "newer"));
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann@example.com"), "newer");
  // Only the two items are left: no temporary file survives a write.
  EXPECT_EQ(std::distance(fs::directory_iterator(store()), fs::directory_iterator()), 2);

  EXPECT_FALSE(keychain_.remove(me_, "Velmor", "ann@example.com"));
  // Removing an item twice is an error, not a silent success.
  EXPECT_EQ(keychain_.remove(me_, "Velmor", "ann@example.com"), std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code error;
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann@example.com", &error), std::nullopt);
  EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(keychain_.password(me_, "Velmor", "bob@example.com"), std::string("with\0nul\n", 9));
}

TEST_F(KeychainTest, ItemNamesCannotFormPaths) {
  struct Case {
    std::string service, account;
  };
  // The last two pairs would both become a.b.c if they were joined with a plain dot, and the ones
  // made of dots would name folders.
  const Case cases[] = {{"../../etc", "passwd"}, {"a/b", "c"}, {"", ""}, {".", ".."}, {"a.b", "c"}, {"a", "b.c"}};
  for (const auto& c : cases) {
    const std::string name = Keychain::itemName(c.service, c.account);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
  // Different pairs never share a file.
  EXPECT_NE(Keychain::itemName("a.b", "c"), Keychain::itemName("a", "b.c"));
  // The parts appear as hexadecimal byte values, 41 for A and 62 for b, which leaves the dot free
  // as a separator.
  EXPECT_EQ(Keychain::itemName("A", "b"), "41.62.item");

  ASSERT_FALSE(keychain_.setPassword(me_, "../../etc", "passwd", "x"));
  // This is where the raw name would lead: from .local/share/velmor/keychain two steps up is
  // .local/share, and then etc.
  EXPECT_FALSE(fs::exists(home_.file(".local/share/etc")));
  EXPECT_EQ(keychain_.password(me_, "../../etc", "passwd"), "x");
}

TEST_F(KeychainTest, FolderAndItemsArePrivateToTheUser) {
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann", "pw"));
  const auto folder = statOf(store());
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
  // would fail the comparison.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, ::geteuid());
  const auto file = statOf(item("Velmor", "ann"));
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, ::geteuid());

  // A store folder opened up by someone is closed again by the next write.
  ::chmod(store().c_str(), 0755);
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann", "pw2"));
  EXPECT_EQ(statOf(store()).st_mode & 07777, 0700u);
}

TEST_F(KeychainTest, RefusesLinkedItemsAndFolders) {
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann", "real"));
  const std::string decoy = home_.write("decoy", "planted");

  // A symlink in place of the item.
  fs::remove(item("Velmor", "ann"));
  fs::create_symlink(decoy, item("Velmor", "ann"));
  std::error_code error;
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann", &error), std::nullopt);
  // This is the error Linux gives when a file is opened without following links and its last part
  // is one. It tells a refused link from a missing item.
  EXPECT_EQ(error, std::make_error_code(std::errc::too_many_symbolic_link_levels));

  // A symlink in place of a folder on the way.
  testsupport::TempDir elsewhere;
  // A rename works only within one file system, so both temporary folders have to be on the same
  // one.
  fs::rename(home_.file(".local/share/velmor"), elsewhere.file("velmor"));
  fs::create_directory_symlink(elsewhere.file("velmor"), home_.file(".local/share/velmor"));
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann", &error), std::nullopt);
  EXPECT_TRUE(error);
  EXPECT_TRUE(keychain_.setPassword(me_, "Velmor", "ann", "x"));  // nor written through it
  EXPECT_EQ(testsupport::TempDir::read(decoy), "planted");
}

TEST_F(KeychainTest, RefusesSomethingThatIsNotAFile) {
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann", "x"));
  fs::remove(item("Velmor", "ann"));
  // Opening a pipe for reading normally blocks until a writer comes, and here none ever does. The
  // keychain must find out that this is no regular file without waiting.
  ASSERT_EQ(::mkfifo(item("Velmor", "ann").c_str(), 0600), 0);
  std::error_code error;
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann", &error), std::nullopt);  // returns, does not hang
  EXPECT_EQ(error, std::make_error_code(std::errc::invalid_argument));
}

TEST_F(KeychainTest, RootRefusesAnItemAnotherUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  ASSERT_FALSE(keychain_.setPassword(me_, "Velmor", "ann", "mine"));
  // The mode stays 0600 and root could read the file anyway, so a refusal can only come from
  // comparing the owner.
  ASSERT_EQ(::chown(item("Velmor", "ann").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::error_code error;
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann", &error), std::nullopt);
  EXPECT_EQ(error, std::make_error_code(std::errc::operation_not_permitted));
}

TEST_F(KeychainTest, RootWritingForAUserHandsEverythingToThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* found = ::getpwnam("nobody");
  if (found == nullptr) GTEST_SKIP() << "no user nobody";
  // getpwnam returns a pointer to shared storage that a later lookup may overwrite, so the entry
  // is copied before the keychain is called.
  const passwd nobody = *found;
  ASSERT_FALSE(keychain_.setPassword("nobody", "Velmor", "ann", "theirs"));
  // Folders created on the way down must change hands as well, or the user could not manage a
  // store below folders owned by root.
  for (const std::string& path : {home_.file(".local"), store(), item("Velmor", "ann")}) {
    EXPECT_EQ(statOf(path).st_uid, nobody.pw_uid) << path;
  }
  // Both names resolve to the same home here, so this read and the next one open the same file and
  // differ only in the owner they expect.
  EXPECT_EQ(keychain_.password("nobody", "Velmor", "ann"), "theirs");
  // The same file read as root's own item is refused: it is not root's.
  EXPECT_EQ(keychain_.password(me_, "Velmor", "ann"), std::nullopt);
}

TEST(KeychainUnknownUserTest, AnUnknownUserHasNoStore) {
  // Built without the fixture's lookup, so the keychain has to resolve the name by its own
  // default.
  Keychain keychain;
  std::error_code error;
  EXPECT_EQ(keychain.password("no-such-user-velmor", "Velmor", "a", &error), std::nullopt);
  EXPECT_TRUE(error);
  EXPECT_TRUE(keychain.setPassword("no-such-user-velmor", "Velmor", "a", "x"));
}

}  // namespace
}  // namespace platform
