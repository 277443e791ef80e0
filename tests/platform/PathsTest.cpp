#include "platform/Paths.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

TEST(PathsTest, StandardizeTable) {
  const std::string home = Paths::homeDirectory();
  const std::string rootHome = Paths::homeDirectoryForUser("root").value_or("?");
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"~", home},
      {"~/Documents/", home + "/Documents"},
      {"~root/x", rootHome + "/x"},
      {"~no-such-user-velmor/x", "~no-such-user-velmor/x"},
      {"//a//b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"relative/../x", "relative/../x"},
      {"a/./b/", "a/b"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Paths::standardize(c.in), c.out);
  }
}

TEST(PathsTest, UsersComeFromThePasswordDatabase) {
  EXPECT_EQ(Paths::homeDirectoryForUser("root"), "/root");
  EXPECT_EQ(Paths::idsForUser("root"), std::make_pair(uid_t{0}, gid_t{0}));
  EXPECT_EQ(Paths::homeDirectoryForUser("no-such-user-velmor"), std::nullopt);
  EXPECT_EQ(Paths::idsForUser("no-such-user-velmor"), std::nullopt);
  EXPECT_EQ(Paths::homeDirectoryForUser(""), std::nullopt);
}

TEST(PathsTest, JoinAndComponents) {
  struct JoinCase {
    const char* folder;
    const char* name;
    const char* joined;
  };
  for (const auto& c : {JoinCase{"/a", "b", "/a/b"}, JoinCase{"/a/", "/b", "/a/b"}, JoinCase{"/", "b", "/b"},
                        JoinCase{"", "b", "b"}, JoinCase{"/a", "", "/a"}, JoinCase{"a//", "b/c", "a/b/c"}}) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(Paths::join(c.folder, c.name), c.joined);
  }
  struct PartCase {
    const char* path;
    const char* last;
    const char* parent;
  };
  for (const auto& c : {PartCase{"/a/b/c", "c", "/a/b"}, PartCase{"/a/b/", "b", "/a"}, PartCase{"/a", "a", "/"},
                        PartCase{"/", "/", "/"}, PartCase{"name", "name", ""}, PartCase{"x/y", "y", "x"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Paths::lastComponent(c.path), c.last);
    EXPECT_EQ(Paths::parent(c.path), c.parent);
  }
}

TEST(PathsTest, IsInsideComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/Docs", "/Docs", true},         {"/Docs/a.txt", "/Docs", true},  {"/Docs/", "/Docs", true},
      {"/Docs2", "/Docs", false},       {"/Docs2/a", "/Docs/", false},   {"/docs/a", "/Docs", false},
      {"/anything", "/", true},         {"/Docs/../etc", "/Docs", false}, {"/Docs/x/../y", "/Docs", true},
      {"a/../../etc", "a", false},      {"a/b", "a", true},              {"", "/Docs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(Paths::isInside(c.path, c.folder), c.inside);
  }
}

TEST(PathsTest, SingleComponentsAndClimbs) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    bool single;
    bool climbs;
  };
  const Case cases[] = {
      {"name", true, false},       {"", false, false},           {".", false, false},
      {"..", false, true},         {"...", true, false},         {"a/b", false, false},
      {"../etc", false, true},     {"a/../b", false, true},      {"a/..", false, true},
      {"a..b/c", false, false},    {"a\0b"sv, false, false},     {"/..", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Paths::isSingleComponent(c.text), c.single);
    EXPECT_EQ(Paths::hasDotDotComponent(c.text), c.climbs);
  }
}

TEST(PathsTest, VolumesRootComesFromTheResourceOrDefaults) {
  testsupport::TempDir dir;
  ::setenv("VELMOR_BUNDLE_DIR", dir.path().c_str(), 1);
  Bundle::main().reloadForTesting();
  EXPECT_EQ(Paths::volumesRoot(), "/media");

  dir.write("Localizable.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>VolumesRoot</key>"
            "<string>/run/media/</string></dict></plist>");
  Bundle::main().reloadForTesting();
  EXPECT_EQ(Paths::volumesRoot(), "/run/media");
  ::unsetenv("VELMOR_BUNDLE_DIR");
  Bundle::main().reloadForTesting();
}

}  // namespace
}  // namespace platform
