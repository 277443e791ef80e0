// Paging of online searches: when a page counts as full, the empty page after a full one, previous and next
// over fetched pages, the row id a page starts after, and the count texts.
#include <gtest/gtest.h>

#include "app/restore/SearchPaging.h"
#include "app/restore/SearchResultRows.h"

namespace {

using velmor::app::SearchPaging;
using velmor::app::SearchResultRows;
using Kind = SearchPaging::Step::Kind;

// A page of `rows` shown entries and `skipped` left-out ones, with ref ids going on from `fromRef`.
std::int64_t receive(SearchPaging& paging, std::size_t rows, std::size_t skipped, std::int64_t fromRef) {
  // Skipped entries come first, then the shown ones, all numbered without gaps. With 2 rows, 1
  // skipped and fromRef 0 the ids are 1, 2 and 3, and the returned 3 is what the caller passes in
  // for the following page.
  for (std::size_t n = 0; n < skipped; ++n) paging.entryReceived(++fromRef, true);
  for (std::size_t n = 0; n < rows; ++n) paging.entryReceived(++fromRef, false);
  return fromRef;
}

// A page is full at 1000 received entries. pageEnded is told only the shown rows, so the skipped
// ones must be counted through entryReceived: 990 + 10 is full, 999 is not. That count has to
// restart with each page, or the 995 rows of the fourth case would become 1005 with the 10 skips
// before them and look full.
TEST(SearchPaging, APageIsFullByItsOwnEntriesShownAndSkipped) {
  struct Case {
    const char* name;
    std::size_t firstRows, firstSkipped, secondRows, secondSkipped;
    bool firstFull, secondFull;
  } cases[] = {
      {"999 shown", 999, 0, 0, 0, false, false},
      {"1000 shown", 1000, 0, 1, 0, true, false},
      {"990 shown and 10 skipped", 990, 10, 3, 0, true, false},
      // Skips of an earlier page do not fill a short last page.
      {"995 after earlier skips", 990, 10, 995, 0, true, false},
      {"two full pages", 1000, 0, 998, 2, true, true},
  };
  for (const auto& c : cases) {
    SearchPaging paging;
    paging.start();
    auto ref = receive(paging, c.firstRows, c.firstSkipped, 0);
    EXPECT_EQ(paging.pageEnded(c.firstRows), SearchPaging::PageEnd::Stored) << c.name;
    EXPECT_EQ(paging.shouldContinue(), c.firstFull) << c.name;
    EXPECT_EQ(paging.nextEnabled(), c.firstFull) << c.name;
    // Without a full first page there is no second one to ask for, so the second-page columns of
    // such a case stay unused.
    if (!c.firstFull) continue;
    const auto step = paging.navigate(true);
    ASSERT_EQ(step.kind, Kind::ShowPage) << c.name;
    EXPECT_EQ(step.page, 1) << c.name;
    // The next page starts after the last entry received, skipped or not.
    EXPECT_EQ(paging.beginServerPage(), ref) << c.name;
    receive(paging, c.secondRows, c.secondSkipped, ref);
    paging.pageEnded(c.secondRows);
    EXPECT_EQ(paging.shouldContinue(), c.secondFull) << c.name;
  }
}

// After exactly 1000 entries nobody can tell whether more follow, so Next is offered and may lead
// to an empty page. Paging then steps back to page 0 and keeps Next off, and a further attempt to
// go forward yields Nothing together with disableNext.
TEST(SearchPaging, AnEmptyPageAfterAFullOneShowsThePreviousAgainAndEndsPaging) {
  SearchPaging paging;
  paging.start();
  auto ref = receive(paging, 1000, 0, 0);
  paging.pageEnded(1000);
  ASSERT_EQ(paging.navigate(true).kind, Kind::ShowPage);
  EXPECT_EQ(paging.beginServerPage(), ref);
  EXPECT_EQ(paging.pageEnded(0), SearchPaging::PageEnd::ShowPrevious);
  EXPECT_EQ(paging.page(), 0);
  EXPECT_FALSE(paging.nextEnabled());
  EXPECT_EQ(paging.navigate(true).kind, Kind::Nothing);
  EXPECT_TRUE(paging.navigate(true).disableNext);

  // An empty first page has no earlier page to fall back on, so it ends as NothingFound instead of
  // ShowPrevious.
  SearchPaging nothing;
  nothing.start();
  EXPECT_EQ(nothing.pageEnded(0), SearchPaging::PageEnd::NothingFound);
  EXPECT_FALSE(nothing.previousEnabled());
  EXPECT_FALSE(nothing.nextEnabled());
}

TEST(SearchPaging, PreviousAndNextWalkTheFetchedPages) {
  SearchPaging paging;
  paging.start();
  EXPECT_EQ(paging.navigate(false).kind, Kind::FirstPage);
  std::int64_t ref = 0;
  // Fetches ids 1 to 1000 and 1001 to 2000, and leaves paging on page 2 with its server page
  // already begun.
  for (int page = 0; page < 2; ++page) {
    ref = receive(paging, 1000, 0, ref);
    paging.pageEnded(1000);
    paging.navigate(true);
    paging.beginServerPage();
  }
  // The short last page takes ids 2001 to 2004. Being short, it ends the paging at page 2.
  ref = receive(paging, 4, 0, ref);
  paging.pageEnded(4);
  EXPECT_EQ(paging.page(), 2);
  // This is the id page 2 started after, not the 2004 received last.
  EXPECT_EQ(paging.lastRefId(), 2000);
  EXPECT_FALSE(paging.nextEnabled());

  EXPECT_EQ(paging.navigate(false).page, 1);
  // Page 1 was full and page 2 has been fetched, so Next is available again after stepping back.
  EXPECT_TRUE(paging.nextEnabled());
  EXPECT_EQ(paging.navigate(false).page, 0);
  // Going back from page 0 gives FirstPage and does not move, which is why the next step forward
  // lands on page 1.
  EXPECT_EQ(paging.navigate(false).kind, Kind::FirstPage);
  EXPECT_EQ(paging.navigate(true).page, 1);
  EXPECT_EQ(paging.navigate(true).page, 2);
  EXPECT_EQ(paging.highestPage(), 2);
  EXPECT_EQ(paging.navigate(true).kind, Kind::Nothing);

  // A new search starts over with a run id of its own.
  const auto run = paging.runId();
  EXPECT_NE(paging.start(), run);
  EXPECT_EQ(paging.page(), 0);
  EXPECT_EQ(paging.currRefId(), 0);
}

TEST(SearchPaging, CountTexts) {
  SearchPaging paging;
  paging.start();
  EXPECT_EQ(paging.pageText(0), "");
  EXPECT_EQ(paging.pageText(1), "Showing 1 - 1 item");
  receive(paging, 1000, 0, 0);
  paging.pageEnded(1000);
  paging.navigate(true);
  // Page 1 starts at 1 * 1000 + 1, and its 10 rows end at 1010. The argument is the number of rows
  // on the page, not a total.
  EXPECT_EQ(paging.pageText(10), "Showing 1001 - 1010 items");
  EXPECT_EQ(SearchPaging::foundText(1), "1 item found");
  EXPECT_EQ(SearchPaging::foundText(2), "2 items found");
}

// "/.config/app.conf" stays because only its folder is hidden, while "/Docs/.secret" goes unless
// hidden names are wanted. A name ending in .idxlist is skipped even with showHidden on.
TEST(SearchResultRows, HiddenNamesAreTestedOnTheirLastComponentOnly) {
  struct Case {
    const char* name;
    bool showHidden, skipped;
  } cases[] = {
      {"/Docs/.secret", false, true},  {"/Docs/.secret", true, false}, {"/.config/app.conf", false, false},
      {"/Docs/a.idxlist", true, true}, {"/Docs/a.txt", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SearchResultRows::isSkipped(c.name, c.showHidden), c.skipped) << c.name;
}

TEST(SearchResultRows, EntriesBecomeRowsWithTheTablesTexts) {
  const velmor::app::RemoteEntryRecord entry{{"FileName", "/dev7/Users/me/a.txt"},
                                             {"FileSize", "2048"},
                                             {"FileModificationDate", "2026/03/04 05:06:07"},
                                             {"VersionInfo", "3"},
                                             {"mpcName", "laptop-old"}};
  // The default context stands for an online search: the date is rearranged from year/month/day to
  // month/day/year, and the computer name is taken from the entry itself.
  SearchResultRows::Context online;
  const auto row = SearchResultRows::rowFor(entry, online);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->fullPath, "/dev7/Users/me/a.txt");
  EXPECT_EQ(row->modificationDate, "03/04/2026 05:06:07");
  EXPECT_EQ(row->fileVersion, "3");
  EXPECT_EQ(row->mSize, 2048);
  EXPECT_FALSE(row->fileSize.empty());
  EXPECT_TRUE(row->isAFile);
  EXPECT_EQ(row->mpcName, "laptop-old");
  EXPECT_EQ(SearchResultRows::nameText(*row, online), "/dev7/Users/me/a.txt");

  // In a device search the context's computer name replaces the entry's "laptop-old". In the name
  // text it also takes the place of the leading "/dev7", while fullPath is a separate field that
  // the online row keeps unchanged.
  SearchResultRows::Context device{true, true, "Ann's laptop", false};
  const auto local = SearchResultRows::rowFor(entry, device);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->modificationDate, "2026/03/04 05:06:07");  // a device's dates come as shown
  EXPECT_EQ(local->mpcName, "Ann's laptop");
  EXPECT_EQ(SearchResultRows::nameText(*local, device), "Ann's laptop/Users/me/a.txt");
}

}  // namespace
