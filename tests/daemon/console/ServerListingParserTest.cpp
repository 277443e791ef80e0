#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerListingParser.h"

namespace {

using velmor::daemon::ListedRow;
using velmor::daemon::RecordPathForms;
using velmor::daemon::ServerListingParser;

// A long listing line as the service writes it: kind, links, owner, group, size, date, time, then a
// column whose text from its sixth character on starts the name.
std::string fileLine(const std::string& name, int size = 10) {
  return "-rw-r--r-- 1 owner group " + std::to_string(size) + " 2024-03-05 21:04 12:34" + name;
}
std::string header(const std::string& folder) { return "/srv/vol/acct/dunmeer" + folder + ":"; }

// Feeds the text in pieces of the given size; each write's rows, as server paths.
std::vector<std::vector<std::string>> parse(const std::string& text, std::size_t piece, bool* invalid = nullptr) {
  std::vector<std::vector<std::string>> writes;
  ServerListingParser parser(
      [&](const std::vector<ListedRow>& rows) {
        std::vector<std::string> paths;
        for (const auto& row : rows) paths.push_back(RecordPathForms::serverForm(row.recordPath, false));
        writes.push_back(paths);
      },
      false);
  for (std::size_t at = 0; at < text.size(); at += piece) parser.didReadData(text.substr(at, piece));
  parser.didReadData("");
  if (invalid) *invalid = parser.invalidAccount();
  return writes;
}

std::vector<std::string> allRows(const std::vector<std::vector<std::string>>& writes) {
  std::vector<std::string> all;
  for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
  std::sort(all.begin(), all.end());
  return all;
}

TEST(ServerListingParser, EveryRowComesOnceWhateverThePieceEdgesCut) {
  // A multi-byte name ("é" and a four-byte character) and blocks of several lines.
  std::string text = header("/Docs") + "\n" + fileLine("caf\xc3\xa9.txt") + "\n" + fileLine("\xf0\x9f\x98\x80.png") +
                     "\ndrwxr-xr-x 2 owner group 4096 2024-03-05 21:04 12:34sub\ntotal 8\n\n" + header("/Docs/sub") +
                     "\n" + fileLine("b.txt") + "\n\n" + header("/x") + "\n" + fileLine("last.txt") + "\n";
  const std::vector<std::string> expected = {"/Docs/caf\xc3\xa9.txt", "/Docs/sub/b.txt", "/Docs/\xf0\x9f\x98\x80.png",
                                             "/x/last.txt"};
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{16384}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(allRows(parse(text, piece)), expected);
  }
  // A text without any empty line is one block, written at the end.
  EXPECT_EQ(allRows(parse(header("/a") + "\n" + fileLine("one") + "\n" + fileLine("two"), 5)),
            (std::vector<std::string>{"/a/one", "/a/two"}));
}

TEST(ServerListingParser, AFolderIsWrittenWholeOnceItsBlockHasEnded) {
  std::string text = header("/small") + "\n" + fileLine("s.txt") + "\n\n" + header("/big") + "\n";
  for (int i = 0; i < 2500; ++i) text += fileLine("f" + std::to_string(i)) + "\n";
  text += "\n" + header("/after") + "\n" + fileLine("a.txt") + "\n";
  const auto writes = parse(text, 16384);
  // The writes at the 1000th and 2000th line carry only the folder before; the big one comes whole.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::vector<std::string>{"/small/s.txt"});
  std::size_t bigWrites = 0;
  for (const auto& w : writes) {
    const auto big = std::count_if(w.begin(), w.end(), [](const std::string& p) { return p.rfind("/big/", 0) == 0; });
    if (big > 0) {
      ++bigWrites;
      EXPECT_EQ(big, 2500);
    }
  }
  EXPECT_EQ(bigWrites, 1u);
  EXPECT_EQ(allRows(writes).size(), 2502u);
}

TEST(ServerListingParser, HeadersAndFileLinesAreReadByTheirColumns) {
  EXPECT_EQ(ServerListingParser::folderOfHeader("/srv/vol/acct/dunmeer/Users/ann:"), "/Users/ann");
  EXPECT_EQ(ServerListingParser::folderOfHeader("/srv/vol/acct/dunmeer:"), "/");
  EXPECT_EQ(ServerListingParser::folderOfHeader("/a/b:"), "/");

  struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> path;  // server path of the row
    std::string modified = {};
    double size = 0;
  };
  const std::vector<Case> cases = {
      {"a plain line", fileLine("x.txt", 42), "/F/x.txt", "2024-03-05", 42},
      {"blanks inside the name stay", fileLine("a  b.txt"), "/F/a  b.txt", "2024-03-05", 10},
      {"a short seventh column: the name is the eighth",
       "-rw-r--r-- 1 owner group 7 2024-03-05 21:04 ab name two", "/F/name two", "2024-03-05", 7},
      {"a quote in the name", fileLine("it's"), "/F/it's", "2024-03-05", 10},
      {"fewer than six columns", "-rw-r--r-- 1 owner group 7", std::nullopt},
      {"no name at all", "-rw-r--r-- 1 owner group 7 2024-03-05 21:04 ab", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = ServerListingParser::rowOfLine("/F", c.line, false);
    ASSERT_EQ(row.has_value(), c.path.has_value());
    if (!row) continue;
    EXPECT_EQ(row->recordPath, RecordPathForms::recordForm(*c.path, false));
    EXPECT_EQ(row->modified, c.modified);
    EXPECT_EQ(row->size, c.size);
  }
}

TEST(ServerListingParser, LogFoldersAndAnInvalidAccountGiveNoRows) {
  const std::string logs = header("/backup_restore_logs_do_not_delete/MyMac") + "\n" + fileLine("l.xml") + "\n\n" +
                           header("/keep") + "\n" + fileLine("k.txt") + "\n";
  EXPECT_EQ(allRows(parse(logs, 16384)), std::vector<std::string>{"/keep/k.txt"});

  bool invalid = false;
  const std::string first = header("/a") + "\n" + fileLine("a.txt") + "\n";
  // The service's refusal comes as a piece of its own, after a block that has not ended yet.
  std::vector<std::vector<std::string>> writes;
  ServerListingParser parser([&](const std::vector<ListedRow>& rows) { writes.push_back({rows.front().recordPath}); },
                             false);
  parser.didReadData(first);
  parser.didReadData("Invalid account.\n");
  parser.didReadData(header("/b") + "\n" + fileLine("b.txt") + "\n\n");
  parser.finish();
  invalid = parser.invalidAccount();
  EXPECT_TRUE(invalid);
  EXPECT_TRUE(writes.empty());
}

TEST(ServerListingParser, SearchLinesGiveRowsOfTheirPaths) {
  const std::string text =
      "[2024-03-05 21:04:07][12][1][0][/Docs/a b.txt]\n"
      "[2024-03-05 21:04:07][0][1][0][.]\n"
      "[2024-03-05 21:04:07][5][1][0][/backup_restore_logs_do_not_delete/M/x.xml]\n"
      "not a search line\n"
      "[2024-03-05 21:04:07][3][1][0][/Docs/c\\d.txt]\n";
  const auto rows = ServerListingParser::searchRows(text, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].recordPath, "\\\\Docs\\a b.txt");
  EXPECT_EQ(rows[0].size, 12);
  EXPECT_EQ(rows[0].modified, "2024-03-05 21:04:07");
  EXPECT_EQ(rows[1].recordPath, "\\\\Docs\\c!%d.txt");
}

}  // namespace
