/*
 * Checks how text printed by the search utility, and rows from a local index, become restore
 * entries, and which names are turned away. FoundItemName's path rules come first, since the
 * RestoreSearchOutput tests build on them. The parser tests then feed in whole blocks or rows and
 * look at two lists: the entries delivered and the items refused with a reason. Lines that are no
 * file hit appear in neither list. The last test covers the texts that mark a failed search.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/managers/FoundItemName.h"
#include "daemon/managers/RestoreSearchOutput.h"

namespace search_output_test {

using velmor::LocalIndexResultRecord;
using velmor::OperationFailureType;
using velmor::daemon::FoundItemName;
using velmor::daemon::RestoreSearchEntry;
using velmor::daemon::RestoreSearchOutput;

// The optional result separates a cleaned path from a refusal. Only a component that is exactly
// "." or ".." is refused, so "..b" and "..." stay valid names.
TEST(FoundItemName, PathsAreNormalisedOrRefused) {
  // "a//Docs///x.txt" gains a leading slash and loses the repeated ones, and a trailing slash is
  // dropped. The NUL case passes the length 6 explicitly: built from the bare literal, the string
  // would stop at "/a/x" and be accepted.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/Docs/x.txt", "/a/Docs/x.txt"},
      {"a//Docs///x.txt", "/a/Docs/x.txt"},
      {"/a/Docs/", "/a/Docs"},
      {"/a/..b/...", "/a/..b/..."},
      {"/a/../etc/passwd", std::nullopt},
      {"../x", std::nullopt},
      {"/a/./x", std::nullopt},
      {"/a/.", std::nullopt},
      {"/a/x\ny", std::nullopt},
      {"/a/x\r", std::nullopt},
      {std::string("/a/x\0y", 6), std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FoundItemName::normalisedPath(name), expected);
  }
  // Parts are held to looser rules than paths: a relative part and an empty one pass here, though
  // normalisedPath refuses an empty name.
  EXPECT_TRUE(FoundItemName::isSafePart("machine/folder"));
  EXPECT_TRUE(FoundItemName::isSafePart(""));
  EXPECT_FALSE(FoundItemName::isSafePart(".."));
  EXPECT_FALSE(FoundItemName::isSafePart("a/../b"));
  EXPECT_FALSE(FoundItemName::isSafePart("a\nb"));
}

TEST(RestoreSearchOutput, SearchLinesBecomeEntriesWithTheFieldsTheyCarry) {
  // Eight lines give two entries and one refusal. The folder with its trailing slash, the
  // upper-case FNAME, the line without a name, the plain text and the blank line are dropped
  // without a refusal.
  const std::string block =
      "<item fname=\"/a/x &amp; y.txt\" size=\"12\" file_ver=\"3\" mod_time=\"1700000000\" thumb=\"1\" "
      "in_trash=\"0\" ref_id=\"55\" restype=\"F\" />\n"
      "<item fname=\"/a/no-ref.txt\" size=\"4\" file_ver=\"1\" in_trash=\"0\" />\n"
      "<item fname=\"/a/sub/\" size=\"0\" restype=\"D\" />\n"
      "<item FNAME=\"/a/upper.txt\" size=\"1\" />\n"
      "<item size=\"1\" />\n"
      "not an attribute line\n"
      "\n"
      "<item fname=\"/a/../../root/.ssh/id\" size=\"1\" />\n";
  const RestoreSearchOutput::Found found = RestoreSearchOutput::parseSearchOutput(block, false);
  ASSERT_EQ(found.entries.size(), 2u);
  // The whole map is compared, so an unexpected key fails too; restype, for one, is read from the
  // line but not passed on.
  EXPECT_EQ(found.entries[0], (RestoreSearchEntry{{"FileName", "/a/x & y.txt"},
                                                  {"VersionInfo", "3"},
                                                  {"FileSize", "12"},
                                                  {"FileModificationDate", "1700000000"},
                                                  {"ThumbnailStatus", "1"},
                                                  {"InTrash", "0"},
                                                  {"RefId", "55"}}));
  // A missing field leaves only its own key out.
  EXPECT_EQ(found.entries[1],
            (RestoreSearchEntry{
                {"FileName", "/a/no-ref.txt"}, {"VersionInfo", "1"}, {"FileSize", "4"}, {"InTrash", "0"}}));
  ASSERT_EQ(found.refused.size(), 1u);
  EXPECT_EQ(found.refused[0].FailureType(), OperationFailureType::failure);
  EXPECT_EQ(found.refused[0].errorDescription(), FoundItemName::kUnsafeNameReason);
  // The refusal shows the name as it was received, in quotes, so the user sees what the server
  // sent.
  EXPECT_EQ(found.refused[0].errorFileName(), "\"/a/../../root/.ssh/id\"");
}

// The version is padded to three digits, so 7 gives _DKVER007. A version of 1000 does not fit, and
// a missing or non-numeric one gives no suffix; these are refused rather than delivered under the
// plain name.
TEST(RestoreSearchOutput, SnapshotEntriesAreNamedByTheirStoredVersion) {
  struct Case {
    const char* line;
    std::optional<std::string> name;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {"<item fname=\"/a/f.txt\" file_ver=\"7\" />", "/a/f.txt_DKVER007"},
      {"<item fname=\"/a/f.txt\" file_ver=\"42\" />", "/a/f.txt_DKVER042"},
      {"<item fname=\"/a/f.txt\" file_ver=\"999\" />", "/a/f.txt_DKVER999"},
      {"<item fname=\"/a/f.txt\" file_ver=\"1000\" />", std::nullopt},
      {"<item fname=\"/a/f.txt\" file_ver=\"x1\" />", std::nullopt},
      {"<item fname=\"/a/f.txt\" />", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto found = RestoreSearchOutput::parseSearchOutput(std::string(c.line) + "\n", true);
    if (c.name) {
      ASSERT_EQ(found.entries.size(), 1u);
      EXPECT_EQ(found.entries[0].at("FileName"), *c.name);
      EXPECT_TRUE(found.refused.empty());
    } else {
      EXPECT_TRUE(found.entries.empty());
      ASSERT_EQ(found.refused.size(), 1u);
      EXPECT_EQ(found.refused[0].errorDescription(), FoundItemName::kNoVersionNameReason);
    }
  }
  // A folder is never delivered, suffix or not.
  EXPECT_TRUE(RestoreSearchOutput::parseSearchOutput("<item fname=\"/a/sub/\" file_ver=\"1\" />\n", true)
                  .entries.empty());
}

TEST(RestoreSearchOutput, IndexRowsKeepTheirKeysUnlessUnsafe) {
  auto row = [](std::vector<std::pair<std::string, std::string>> values) {
    LocalIndexResultRecord record;
    for (auto& [key, value] : values) record.set(key, value);
    return record;
  };
  // The first two rows pass: one has its path normalised, the other has no FileName and keeps its
  // keys as they are. The remaining three are refused for a ".." machine name, a line break in
  // encFilename and a path with ".." components.
  const auto found = RestoreSearchOutput::checkIndexRows({
      row({{"FileName", "//d//w.txt"}, {"mpcName", "mac"}, {"folderID", "7"}, {"encFilename", "e1"}}),
      row({{"mpcName", "mac"}, {"folderID", "8"}, {"encFilename", "e2"}, {"FileSize", "3"}}),
      row({{"mpcName", ".."}, {"folderID", "9"}, {"encFilename", "e3"}}),
      row({{"mpcName", "mac"}, {"folderID", "9"}, {"encFilename", "e4\n/x"}}),
      row({{"FileName", "/d/../../etc/shadow"}, {"encFilename", "e5"}}),
  });
  ASSERT_EQ(found.entries.size(), 2u);
  EXPECT_EQ(found.entries[0].at("FileName"), "/d/w.txt");
  EXPECT_EQ(
      found.entries[1],
      (RestoreSearchEntry{{"mpcName", "mac"}, {"folderID", "8"}, {"encFilename", "e2"}, {"FileSize", "3"}}));
  EXPECT_EQ(found.refused.size(), 3u);
}

TEST(RestoreSearchOutput, RsyncListingLinesBecomeFilesBelowTheParentFolder) {
  const auto line = [](const std::string& perm, const std::string& name) {
    return "<item perm=\"" + perm + "\" size=\"  12 \" mod_time=\"2026/12/17 08:00:00\" fname=\"" + name +
           "\" />\n";
  };
  // Only x.txt and sub/y.TXT count as files here. The directory, ".", the name with a trailing
  // slash, the log folder's content and filelist_final.ldb are skipped silently, while the name
  // climbing out with ".." is refused.
  const std::string block =
      line("-rw-r--r--", "x.txt") + line("drwxr-xr-x", "sub") + line("-rw-r--r--", ".") +
      line("-rw-r--r--", "sub/") + line("-rw-r--r--", "sub/y.TXT") +
      line("-rw-r--r--", "backup_restore_logs_do_not_delete/log") + line("-rw-r--r--", "filelist_final.ldb") +
      line("-rw-r--r--", "../../etc/passwd") + "not a listing line\n";
  struct Case {
    const char* key;
    std::vector<std::string> names;
  };
  // An empty key matches every file, "*.txt" also finds y.TXT because case is ignored, and "y.t"
  // matches inside the name without any wildcard.
  const Case cases[] = {{"", {"/TestMac/a/x.txt", "/TestMac/a/sub/y.TXT"}},
                        {"*.txt", {"/TestMac/a/x.txt", "/TestMac/a/sub/y.TXT"}},
                        {"y.t", {"/TestMac/a/sub/y.TXT"}}};
  for (const Case& c : cases) {
    const auto found = RestoreSearchOutput::parseRsyncSearchOutput(block, "/TestMac/a/", c.key);
    std::vector<std::string> names;
    for (const auto& entry : found.entries) names.push_back(entry.at("FileName"));
    EXPECT_EQ(names, c.names) << c.key;
    ASSERT_FALSE(found.entries.empty());
    // The listing pads the size as "  12 "; the entry must carry it trimmed.
    EXPECT_EQ(found.entries.front().at("FileSize"), "12") << c.key;
    EXPECT_EQ(found.entries.front().at("FileModificationDate"), "2026/12/17 08:00:00") << c.key;
  }
  const auto all = RestoreSearchOutput::parseRsyncSearchOutput(block, "/TestMac/a/", "");
  ASSERT_EQ(all.refused.size(), 1u) << "a name that leaves the folder";
}

TEST(RestoreSearchOutput, FailureMarkers) {
  for (const char* text : {"vdzts error: connection reset", "x invalid device id y",
                           "failed to get the device information", "encryption verification failed"})
    EXPECT_TRUE(RestoreSearchOutput::containsFailureMarker(text)) << text;
  // The colon is part of the marker, and a hit whose file name contains "vdzts" must not turn a
  // good search into a failed one.
  for (const char* text : {"vdzts error without colon", "<item fname=\"/a/vdzts.txt\" />", ""})
    EXPECT_FALSE(RestoreSearchOutput::containsFailureMarker(text)) << text;
}

}  // namespace search_output_test
