// The older restore's lists: selected files below their common folder, each selected folder's search hits
// below the folder's parent, batches split between the engines, names no list may hold, the account errors
// of a folder search that found nothing, a search that fails part way, and a cancel.
#include "daemon/legacy/LegacyRestoreLists.h"

#include <gtest/gtest.h>

#include <map>

namespace velmor::daemon {
namespace {

using Hit = LegacyRestoreLists::Hit;

// One call of the list writer. The defaulted comparison lets a test compare the whole sequence of
// calls, so the order of the lists and the order of names within each count too.
struct Written {
  std::string root;
  std::vector<std::string> names;
  bool operator==(const Written&) const = default;
};

// Stands in for the three callbacks of the build: the search replays prepared pages and errors,
// the writer records its arguments, and the cancel check reads a flag. No file is touched, so the
// paths need not exist.
class LegacyRestoreListsTest : public ::testing::Test {
 protected:
  LegacyRestoreLists::Result build(const std::vector<LegacyRestoreEntry>& entries, bool mirrorPath = false) {
    return LegacyRestoreLists::build(
        entries,
        [this](const std::string& folder, const std::function<void(const std::vector<Hit>&)>& take) {
          searched_.push_back(folder);
          // Each page is one call of take. A folder without prepared pages gets an empty entry
          // from operator[], so it counts as searched with no hits.
          for (const auto& page : pages_[folder]) take(page);
          // The error is looked up after the pages are delivered, so one folder can have both hits
          // and a failure, as a search that breaks off part way does.
          const auto error = errors_.find(folder);
          return error == errors_.end() ? std::nullopt : std::optional<std::string>(error->second);
        },
        [this](const std::string& root, const std::vector<std::string>& names) {
          written_.push_back({root, names});
          // The size is taken after the push, so the first list is "list-1" and the names follow
          // the order of writing.
          return std::optional<std::string>("list-" + std::to_string(written_.size()));
        },
        [this] { return cancelled_; }, "jdoe", mirrorPath);
  }
  static std::vector<Hit> numbered(const std::string& folder, int count) {
    std::vector<Hit> hits;
    for (int i = 0; i < count; ++i) hits.push_back({folder + "/f" + std::to_string(i), 1});
    return hits;
  }

  std::map<std::string, std::vector<std::vector<Hit>>> pages_;
  // Error text by folder; a folder missing here ends its search without an error.
  std::map<std::string, std::string> errors_;
  std::vector<std::string> searched_;
  std::vector<Written> written_;
  // Read through the callback at each check, so a test can change it while a build is running.
  bool cancelled_ = false;
};

TEST_F(LegacyRestoreListsTest, FilesGoBelowTheirCommonFolderAndFolderHitsBelowTheFoldersParent) {
  // The hit ending in "/" is a folder: it is neither written nor reported as skipped. The last
  // three hits are refused for lying outside the searched folder, for "..", and for a line break.
  pages_["/srv/photos"] = {{{"/srv/photos/2026/a.jpg", 10}, {"/srv/photos/2026/", 0}},
                           {{"/srv/photos/b.jpg", 5},
                            {"/srv/other/c.jpg", 1},
                            {"/srv/photos/../../etc/passwd", 1},
                            {"/srv/photos/line\nbreak", 1}}};
  const auto result = build({{"/srv/docs/a.txt", false, 3},
                             {"/srv/docs/sub/b.txt", false, 4},
                             {"/srv/photos", true, 0},
                             {"/srv/../etc", true, 0},
                             {"/srv/docs/x\ry", false, 1}});
  // The two valid selected files share /srv/docs but are split one and one into two lists. The
  // hits take /srv as root, so their names keep the "photos/" in front.
  EXPECT_EQ(written_, (std::vector<Written>{{"/srv/docs", {"a.txt"}},
                                            {"/srv/docs", {"sub/b.txt"}},
                                            {"/srv", {"photos/2026/a.jpg"}},
                                            {"/srv", {"photos/b.jpg"}}}));
  EXPECT_EQ(result.lists, (std::vector<std::string>{"list-1", "list-2", "list-3", "list-4"}));
  EXPECT_EQ(searched_, std::vector<std::string>{"/srv/photos"});
  // The first path component of each name, once: both hits give "photos", and "sub/b.txt" gives
  // "sub".
  EXPECT_EQ(result.restoredNames, (std::vector<std::string>{"a.txt", "sub", "photos"}));
  // Refused selections come first, in their order, then refused hits. "/srv/../etc" is refused
  // before any search, which is why the search record holds one folder.
  EXPECT_EQ(result.skipped, (std::vector<std::string>{"/srv/../etc", "/srv/docs/x\ry", "/srv/other/c.jpg",
                                                      "/srv/photos/../../etc/passwd", "/srv/photos/line\nbreak"}));
  EXPECT_EQ(result.files, 4);
  // 3 + 4 from the selected files and 10 + 5 from the hits; refused entries add nothing.
  EXPECT_EQ(result.bytes, 22u);
  EXPECT_FALSE(result.end);
  EXPECT_TRUE(result.sessionLines.empty());
}

TEST_F(LegacyRestoreListsTest, ARestoreToTheFullPathListsEachFileBelowTheRootAndSearchesNoFolder) {
  // A hit is prepared so that a search of the folder, if one happened, would show up as an extra
  // list.
  pages_["/srv/photos"] = {{{"/srv/photos/b.jpg", 5}}};
  const auto result = build({{"/srv/docs/a.txt", false, 3},
                             {"/home/x/notes.txt", false, 4},
                             {"/srv/photos", true, 0},
                             {"/srv/../etc/passwd", false, 1}},
                            true);
  EXPECT_EQ(written_, (std::vector<Written>{{"/", {"srv/docs/a.txt"}}, {"/", {"home/x/notes.txt"}}}));
  EXPECT_TRUE(searched_.empty());
  EXPECT_EQ(result.restoredNames, (std::vector<std::string>{"srv", "home"}));
  EXPECT_EQ(result.skipped, std::vector<std::string>{"/srv/../etc/passwd"});
  EXPECT_EQ(result.files, 2);
  EXPECT_EQ(result.bytes, 7u);
  // The folder is not restored, and the session log says so.
  EXPECT_EQ(result.sessionLines,
            std::vector<std::string>{"Folder not restored: a restore to the full path takes files only: /srv/photos"});
}

TEST_F(LegacyRestoreListsTest, HitsAreWrittenInBatchesOfTwiceTheLimitSplitBetweenTheEngines) {
  struct Case {
    int hits;
    std::vector<std::size_t> sizes;
  } cases[] = {{1, {1}}, {951, {476, 475}}, {1900, {950, 950}}, {1901, {950, 950, 1}}};
  // The limit is 950 names a list, so a batch holds 1900. 951 hits fit one batch and are halved,
  // the odd one going to the first list: 476 and 475. 1901 fill a batch of 950 and 950 and leave 1
  // for a third list. All hits arrive in one page, so the cut falls inside a page.
  for (const Case& c : cases) {
    // The fixture lives through all cases, so lists of the previous one would be counted again.
    written_.clear();
    pages_["/srv/big"] = {numbered("/srv/big", c.hits)};
    const auto result = build({{"/srv/big", true, 0}});
    std::vector<std::size_t> sizes;
    for (const auto& list : written_) sizes.push_back(list.names.size());
    EXPECT_EQ(sizes, c.sizes) << c.hits;
    EXPECT_EQ(result.files, c.hits);
  }
}

TEST_F(LegacyRestoreListsTest, AFolderSearchThatFailsBeforeFindingAnythingEndsTheRestoreOnTheAccountsErrors) {
  struct Case {
    std::string error;
    std::string notification;
    // The first text shows that "ERROR:" may follow other words, and the last that the encryption
    // text needs no "ERROR:" at all.
    bool maintenance, wrongKey, removeLists;
  } cases[] = {
      {"vdzts error: ERROR: password mismatch", "Unable to perform the restore operation. Reason: Password mismatch.",
       false, false, true},
      {"ERROR: account has been cancelled", "Unable to connect to the server.\nReason: Account 'jdoe' has been canceled.",
       false, false, false},
      {"ERROR: account is under maintenance",
       "Unable to perform the restore operation. Reason: account is under maintenance.", true, false, false},
      {"Encryption verification failed",
       "Unable to perform the restore operation. Reason: Encryption verification failed.", false, true, true},
  };
  for (const Case& c : cases) {
    written_.clear();
    searched_.clear();
    errors_ = {{"/srv/a", c.error}};
    const auto result = build({{"/srv/f.txt", false, 1}, {"/srv/a", true, 0}, {"/srv/b", true, 0}});
    // Must stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(result.end) << c.error;
    EXPECT_EQ(result.end->notification, c.notification);
    EXPECT_EQ(result.end->underMaintenance, c.maintenance) << c.error;
    EXPECT_EQ(result.end->incorrectEncryptionKey, c.wrongKey) << c.error;
    EXPECT_EQ(result.end->removeLists, c.removeLists) << c.error;
    EXPECT_EQ(searched_, std::vector<std::string>{"/srv/a"}) << "no later folder is searched";
  }
  // Without "ERROR:" the account texts are no account error.
  EXPECT_FALSE(LegacyRestoreLists::classify("password mismatch", "jdoe"));
}

TEST_F(LegacyRestoreListsTest, OtherFailuresCountAsAnEmptyFolderAndAFailureAfterHitsKeepsThem) {
  // The same password error that ends a restore when nothing was found is here given to a folder
  // with a hit, so it becomes a session line and the search goes on to /srv/c.
  errors_ = {{"/srv/a", "connection reset"}, {"/srv/b", "ERROR: password mismatch"}};
  pages_["/srv/b"] = {{{"/srv/b/kept.txt", 2}}};
  const auto result = build({{"/srv/a", true, 0}, {"/srv/b", true, 0}, {"/srv/c", true, 0}});
  EXPECT_FALSE(result.end);
  EXPECT_EQ(searched_, (std::vector<std::string>{"/srv/a", "/srv/b", "/srv/c"}));
  EXPECT_EQ(written_, (std::vector<Written>{{"/srv", {"b/kept.txt"}}}));
  // Counts /srv/b alone: the failed search of /srv/a found nothing and matched no account error,
  // so it is logged like the truly empty /srv/c.
  EXPECT_EQ(result.failures, 1);
  EXPECT_EQ(result.sessionLines,
            (std::vector<std::string>{
                "Empty Folder encountered for restore: /srv/a",
                "Unable to search the whole folder for restore: /srv/b Reason: ERROR: password mismatch",
                "Empty Folder encountered for restore: /srv/c"}));
}

TEST_F(LegacyRestoreListsTest, ACancelledJobWritesNothingMore) {
  cancelled_ = true;
  auto result = build({{"/srv/f.txt", false, 1}, {"/srv/a", true, 0}});
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(written_.empty());
  EXPECT_TRUE(searched_.empty());

  // A cancel while a folder is searched: its hits and the later folders are left.
  cancelled_ = false;
  // Called directly, because the search callback has to raise the cancel itself in the middle of a
  // folder.
  result = LegacyRestoreLists::build(
      {{"/srv/f.txt", false, 1}, {"/srv/a", true, 0}, {"/srv/b", true, 0}},
      [&](const std::string& folder, const std::function<void(const std::vector<Hit>&)>& take) {
        searched_.push_back(folder);
        cancelled_ = true;
        // The hits arrive after the flag is set, so the build has to check for a cancel before it
        // writes them.
        take(numbered(folder, 3));
        return std::optional<std::string>();
      },
      [&](const std::string& root, const std::vector<std::string>& names) {
        written_.push_back({root, names});
        return std::optional<std::string>("list");
      },
      [&] { return cancelled_; }, "jdoe");
  EXPECT_TRUE(result.cancelled);
  // The selected file's list was written before the first folder search began, so it stays in the
  // record.
  EXPECT_EQ(written_, (std::vector<Written>{{"/srv", {"f.txt"}}}));
  EXPECT_EQ(searched_, std::vector<std::string>{"/srv/a"});
}

}  // namespace
}  // namespace velmor::daemon
