// Extended attributes of one file: only "user." names are read into sets and written, values up to the
// Linux limit, and the mark of a file still being copied in.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>

#include "common/foundation/VDXattrWrapper.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

class VDXattrWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.write("file", "content");
    // Not every file system stores user attributes, so one is tried first and the test is skipped
    // where it fails. The probe is removed again because the tests compare complete attribute
    // lists.
    if (::setxattr(file_.c_str(), "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "the temporary folder's file system refuses user attributes";
    ::removexattr(file_.c_str(), "user.probe");
  }
  testsupport::TempDir dir_;
  std::string file_;
};

TEST_F(VDXattrWrapperTest, UserAttributesGoOnAndComeBackByteForByte) {
  // The length is given because the value starts with a zero byte, where a C string would end:
  // three raw bytes and five of text make 8.
  const std::string binary("\0\xff\x01 text", 8);
  EXPECT_TRUE(VDXattrWrapper::setData(binary, "user.one", file_, false));
  // An empty value is a real attribute that is listed, unlike a missing one, which reads as
  // nullopt.
  EXPECT_TRUE(VDXattrWrapper::setData("", "user.empty", file_, false));
  EXPECT_EQ(VDXattrWrapper::dataForKey("user.one", file_, false), std::optional<std::string>(binary));
  EXPECT_EQ(VDXattrWrapper::allXattributes(file_, false),
            (VDXattrWrapper::AttributeSet{{"user.empty", ""}, {"user.one", binary}}));
  EXPECT_EQ(VDXattrWrapper::dataForKey("user.missing", file_, false), std::nullopt);
  EXPECT_TRUE(VDXattrWrapper::removeXAttribute("user.one", file_, false));
  EXPECT_EQ(VDXattrWrapper::allKeysAtPath(file_, false), std::vector<std::string>{"user.empty"});
}

TEST_F(VDXattrWrapperTest, NamesOutsideTheUserSpaceAndOversizedValuesAreRefused) {
  // Besides other name spaces, this covers the bare prefix, an empty name, a name with a slash,
  // and "userx", which lacks the dot.
  for (const std::string name :
       {"trusted.x", "security.capability", "system.posix_acl_access", "user.", "", "user.a/b", "userx"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(VDXattrWrapper::isSavedName(name));
    EXPECT_FALSE(VDXattrWrapper::setData("v", name, file_, false));
  }
  EXPECT_FALSE(
      VDXattrWrapper::setData(std::string(VDXattrWrapper::kMaxValueSize + 1, 'x'), "user.big", file_, false));
  // A refused write must leave nothing behind on the file.
  EXPECT_TRUE(VDXattrWrapper::allKeysAtPath(file_, false).empty());
}

TEST_F(VDXattrWrapperTest, AFileBeingCopiedInCarriesTheMarkInAUserValue) {
  EXPECT_FALSE(VDXattrWrapper::isTemporaryFile(file_, false));
  // The value is eight letters and four zero bytes. The explicit 12 keeps the zeros, which would
  // otherwise be cut off.
  VDXattrWrapper::setData(std::string("brokMACS\0\0\0\0", 12), "user.FinderInfo", file_, false);
  EXPECT_TRUE(VDXattrWrapper::isTemporaryFile(file_, false));
  EXPECT_FALSE(VDXattrWrapper::isTemporaryFile(dir_.file("missing"), false));
}

TEST_F(VDXattrWrapperTest, ALinkIsReadItselfUnlessItIsFollowed) {
  VDXattrWrapper::setData("v", "user.target", file_, false);
  const std::string link = dir_.file("link");
  std::filesystem::create_symlink(file_, link);
  // The link has no attributes of its own, so this is empty although the target has one.
  EXPECT_TRUE(VDXattrWrapper::allXattributes(link, false).empty());
  EXPECT_EQ(VDXattrWrapper::allXattributes(link, true), (VDXattrWrapper::AttributeSet{{"user.target", "v"}}));
  // User attributes cannot be set on a link itself.
  EXPECT_FALSE(VDXattrWrapper::setData("v", "user.onlink", link, false));
}

}  // namespace
}  // namespace velmor
