#include "common/foundation/CollectionExtensions.h"

#include <gtest/gtest.h>

#include "platform/VolumeMonitor.h"
#include "tests/support/TempDir.h"

using namespace velmor;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

TEST(CollectionExtensionsTest, ArchivedArraysRoundTrip) {
  testsupport::TempDir dir;
  const std::string path = dir.file("schedule.plist");
  const PlistArray items{PlistValue(PlistDict{{"name", "Daily"}, {"hour", 9}}), PlistValue("second")};
  ASSERT_TRUE(writeToArchivedFile(items, path, "root"));
  EXPECT_EQ(initWithContentsOfArchivedFile(path, "root"), items);
  EXPECT_EQ(initWithContentsOfArchivedFile(path, "other"), std::nullopt);
  EXPECT_EQ(initWithContentsOfArchivedFile(dir.file("missing"), "root"), std::nullopt);
  EXPECT_EQ(initWithContentsOfArchivedFile(dir.write("junk.plist", "not a plist"), "root"), std::nullopt);
  EXPECT_EQ(initWithContentsOfArchivedFile("", "root"), std::nullopt);
  EXPECT_FALSE(writeToArchivedFile(items, "", "root"));
}

TEST(CollectionExtensionsTest, QueueUse) {
  std::vector<std::string> queue;
  EXPECT_EQ(dequeueObject(queue), std::nullopt);
  EXPECT_TRUE(queue.empty());
  enqueueObject(queue, std::string("a"));
  enqueueObject(queue, std::string("b"));
  EXPECT_EQ(dequeueObject(queue), "a");
  EXPECT_EQ(dequeueObject(queue), "b");
  EXPECT_EQ(dequeueObject(queue), std::nullopt);
}

TEST(CollectionExtensionsTest, TextArrays) {
  const std::vector<std::string> paths{"/media/USB/a", "/home/u/b", "/media/USB2/c", "/media/USB/d"};
  EXPECT_EQ(objectsWithPrefix(paths, "/media/USB/"), (std::vector<std::string>{"/media/USB/a", "/media/USB/d"}));
  EXPECT_EQ(objectsWithPrefix(paths, "/nowhere"), std::vector<std::string>{});
  EXPECT_EQ(objectsWithPrefix({}, "/"), std::nullopt);

  std::vector<std::string> list{"", "a", "", "b", ""};
  EXPECT_EQ(filterEmptyEntries(list), 3u);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

  insertObjectsFromArray(list, {"x", "y"}, 1);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "x", "y", "b"}));
  insertObjectsFromArray(list, {"z"}, 99);
  EXPECT_EQ(list.back(), "z");
}

TEST(CollectionExtensionsTest, OrderedSetPrefix) {
  const std::set<std::string, std::less<>> stored{"/a/b", "/a/bc/d", "/z"};
  EXPECT_TRUE(hasPrefix(stored, "/a/bc/"));
  EXPECT_TRUE(hasPrefix(stored, "/a/b"));   // plain text prefix: both members begin with it
  EXPECT_FALSE(hasPrefix(stored, "/a/b/"));  // nothing lies beneath /a/b
  EXPECT_FALSE(hasPrefix(stored, "/zz"));
  EXPECT_FALSE(hasPrefix({}, ""));
  EXPECT_FALSE(hasPrefix({""}, ""));  // an empty member never counts
  EXPECT_TRUE(hasPrefix({"", "x"}, ""));
}

TEST(CollectionExtensionsTest, KeysByValue) {
  const PlistDict d{{"a", "on"}, {"b", "off"}, {"c", "on"}, {"d", 1}};
  EXPECT_EQ(allKeysThatContainValue(d, "on"), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(allKeysThatDoNotContainValue(d, "on"), (std::vector<std::string>{"b", "d"}));
}

TEST(CollectionExtensionsTest, OnlySelectedEntriesStay) {
  PlistDict d{{"yes", true},      {"no", false},    {"one", 1},       {"zero", 0},      {"half", 0.5},
              {"textYes", "YES"}, {"textNo", "NO"}, {"textTwo", "2"}, {"textZero", "0"}, {"empty", ""},
              {"list", PlistArray{true}}, {"nothing", PlistValue()}};
  filterUnselectedEntries(d);
  std::vector<std::string> kept;
  for (const auto& [key, value] : d) kept.push_back(key);
  EXPECT_EQ(kept, (std::vector<std::string>{"half", "one", "textTwo", "textYes", "yes"}));
}

TEST(CollectionExtensionsTest, RemovableAndNetworkPathsAreFiltered) {
  testsupport::TempDir dir;
  const std::string usb = dir.file("USB"), share = dir.file("Share");
  const std::string mountInfo = dir.write(
      "mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                   "40 22 8:17 / " + usb + " rw,relatime shared:2 - vfat /dev/sdb1 rw\n"
                   "41 22 0:50 / " + share + " rw,relatime shared:3 - cifs //server/share rw\n");
  platform::VolumeMonitorOptions options;
  options.mountInfoPath = mountInfo;
  options.volumesRoot = dir.path();
  options.deviceProbe = [](unsigned major, unsigned minor) -> std::optional<platform::DeviceFacts> {
    return platform::DeviceFacts{"USB", major == 8 && minor == 17};
  };
  const platform::VolumeMonitor volumes(options);

  const std::string onUsb = dir.write("USB/photo.jpg", "x");
  const std::string nextToUsb = dir.write("USB2/photo.jpg", "x");
  const std::string onShare = dir.write("Share/doc.txt", "x");
  const std::string local = dir.write("home/doc.txt", "x");
  std::vector<std::string> paths{onUsb, nextToUsb, onShare, local, dir.file("home/gone.txt")};
  filterRemovableMediaFilePaths(paths, volumes);
  EXPECT_EQ(paths, (std::vector<std::string>{nextToUsb, local}));
}
