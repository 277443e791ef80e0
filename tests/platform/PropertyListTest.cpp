/*
 * Checks PropertyList by turning values into XML or files and back, then comparing the result with
 * what went in. One sample value serves both the file round trip and the truncated inputs. Another
 * test builds its binary input with libplist directly, so the reader meets bytes that PropertyList
 * did not produce. The rest pins down refusals: broken input, a null root, symbolic links.
 */
#include "platform/PropertyList.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

using namespace std::chrono;

// Adds both parts before the cast, so a moment before 2001 is given as its earlier whole second
// plus a positive fraction: dateAt(978307199, 500000) is half a second before 2001-01-01 UTC.
PlistDate dateAt(std::int64_t unixSeconds, std::int64_t micros = 0) {
  return PlistDate{system_clock::time_point(duration_cast<system_clock::duration>(seconds(unixSeconds) +
                                                                                  microseconds(micros)))};
}

// Holds values that a careless conversion would change: markup characters in a string, 2^53 + 1,
// which a double would round to 9007199254740992, data with a leading zero byte, and dates on both
// sides of 2001.
PlistValue sample() {
  PlistDict item{{"name", "Docs <&> \"quoted\" é"},
                 {"enabled", true},
                 {"off", false},
                 {"count", std::int64_t{42}},
                 {"negative", std::int64_t{-7}},
                 {"huge", std::int64_t{9007199254740993}},
                 {"ratio", 0.1},
                 {"blob", PlistData{{0, 1, 2, 255, '<'}}},
                 {"when", dateAt(1700000000)},
                 {"before2001", dateAt(900000000)},
                 {"empty", PlistArray{}},
                 {"nested", PlistDict{{"deep", PlistArray{"a", std::int64_t{1}}}}}};
  return PlistDict{{"Schedules", PlistArray{item, PlistDict{}}}, {"Version", "3"}};
}

TEST(PropertyListTest, XmlFileRoundTripKeepsEveryKind) {
  testsupport::TempDir dir;
  const std::string path = dir.file("values.plist");
  ASSERT_TRUE(PropertyList::writeFile(path, sample(), 0600));
  const auto back = PropertyList::readFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(testsupport::TempDir::read(path).substr(0, 5), "<?xml");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Property list dates count from 2001-01-01, which is 978307200 in Unix time. Half a second
// earlier is -0.5, and cutting that toward zero would give 2001-01-01 itself, half a second too
// late; the expected 978307199 needs rounding down. The last case shows that a date already on a
// whole second loses nothing.
TEST(PropertyListTest, XmlDatesKeepTheWholeSecondAtOrBeforeTheDate) {
  // XML keeps whole seconds; a fraction must never move a date later, before 2001 as after it.
  const struct {
    PlistDate written, read;
  } cases[] = {
      {dateAt(978307201, 250000), dateAt(978307201)},
      {dateAt(978307199, 500000), dateAt(978307199)},
      {dateAt(631151999, 500000), dateAt(631151999)},
      {dateAt(631152000), dateAt(631152000)},
  };
  for (const auto& c : cases) {
    const auto back = PropertyList::parse(PropertyList::toXml(PlistArray{c.written}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->asArray()->at(0), PlistValue(c.read)) << PropertyList::toXml(PlistArray{c.written});
  }
}

TEST(PropertyListTest, BinaryPropertyListIsRead) {
  plist_t root = plist_new_dict();
  plist_t items = plist_new_array();
  plist_t item = plist_new_dict();
  plist_dict_set_item(item, "path", plist_new_string("/home/ann/Documents"));
  plist_dict_set_item(item, "size", plist_new_uint(static_cast<std::uint64_t>(-3)));
  plist_dict_set_item(item, "rate", plist_new_real(2.5));
  plist_dict_set_item(item, "on", plist_new_bool(1));
  plist_dict_set_item(item, "raw", plist_new_data("\x00\x7f", 2));
  // Binary dates keep sub-second parts: one second and a quarter after 2001-01-01.
  plist_dict_set_item(item, "at", plist_new_date(1, 250000));
  plist_array_append_item(items, item);
  // Setting or appending hands a child node to its parent, so the single plist_free of the root
  // releases the whole tree.
  plist_dict_set_item(root, "Schedules", items);
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  plist_free(root);
  ASSERT_NE(bin, nullptr);
  const std::string bytes(bin, length);
  plist_to_bin_free(bin);
  ASSERT_EQ(bytes.rfind("bplist00", 0), 0u);

  testsupport::TempDir dir;
  const auto dict = PropertyList::readDictionary(dir.write("bin.plist", bytes));
  ASSERT_TRUE(dict);
  const PlistDict expected{{"path", "/home/ann/Documents"}, {"size", std::int64_t{-3}},
                           {"rate", 2.5},                   {"on", true},
                           {"raw", PlistData{{0, 0x7f}}},   {"at", dateAt(978307201, 250000)}};
  EXPECT_EQ(*dict, (PlistDict{{"Schedules", PlistArray{expected}}}));
}

TEST(PropertyListTest, MalformedInputGivesNothing) {
  const std::string xml = PropertyList::toXml(sample());
  plist_t node = PropertyList::toNode(sample());
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  plist_free(node);
  const std::string binary(bin, length);
  plist_to_bin_free(bin);

  // Half of the binary form lacks the trailer at its end, which tells a reader where the objects
  // are. The last case has the right header but a trailer of 0xff bytes, so its counts and offsets
  // reach far beyond the 48 bytes given.
  const std::string cases[] = {
      "",
      "not a property list",
      xml.substr(0, xml.size() / 2),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x</dict></plist>",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><bogus/></array></plist>",
      binary.substr(0, binary.size() / 2),
      "bplist00" + std::string(40, '\xff'),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.substr(0, 60));
    EXPECT_FALSE(PropertyList::parse(c));
  }
  testsupport::TempDir dir;
  EXPECT_FALSE(PropertyList::readFile(dir.file("missing.plist")));
  EXPECT_FALSE(PropertyList::readDictionary(dir.write("array.plist", PropertyList::toXml(PlistArray{"a"}))));
  EXPECT_FALSE(PropertyList::readFile(dir.write("bad.plist", cases[3])));
}

TEST(PropertyListTest, NullsAreLeftOutAndANullRootIsNotWritten) {
  // The null in the list vanishes and the element behind it moves up, so [null, 1] comes back as
  // [1]; indexes are not kept.
  const PlistValue withNulls = PlistDict{{"keep", "x"}, {"gone", PlistValue()}, {"list", PlistArray{PlistValue(), 1}}};
  const auto back = PropertyList::parse(PropertyList::toXml(withNulls));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (PlistValue(PlistDict{{"keep", "x"}, {"list", PlistArray{1}}})));

  testsupport::TempDir dir;
  const std::string path = dir.write("old.plist", "old");
  // The refusal has to come before the target is replaced, or the old content would be gone.
  EXPECT_FALSE(PropertyList::writeFile(path, PlistValue()));
  EXPECT_EQ(testsupport::TempDir::read(path), "old");
}

TEST(PropertyListTest, ReadingThroughAPlantedSymlinkIsRefused) {
  testsupport::TempDir dir;
  const std::string real = dir.file("real.plist");
  ASSERT_TRUE(PropertyList::writeFile(real, PlistDict{{"a", 1}}));
  const std::string link = dir.file("link.plist");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_FALSE(PropertyList::readFile(link));
  EXPECT_FALSE(PropertyList::writeFile(link, PlistDict{{"b", 2}}));
  // Reading the real file again shows that the refused write did not reach it through the link.
  EXPECT_EQ(PropertyList::readDictionary(real), (PlistDict{{"a", 1}}));
}

}  // namespace
}  // namespace platform
