// The paging of an online search (pages of 1,000 entries) as the search and trash views share it: the page
// shown and the highest page fetched, whether another page may follow, the row id a page starts after,
// the entries skipped on the page being fetched, the texts of the count, and a run id that tells the
// reports of the current search from those of one already replaced. A plain value; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor::app {

class SearchPaging {
 public:
  static constexpr std::size_t kPageSize = 1000;

  // What a press of previous or next asks for.
  struct Step {
    enum class Kind {
      Nothing,    // no page to go to (next is disabled where it says so)
      FirstPage,  // previous on page 0: end the busy state, show the page count again
      ShowPage,   // show `page`: from its page file when one exists, else from the service
    };
    Kind kind = Kind::Nothing;
    int page = 0;
    bool disableNext = false;
  };

  // What the end of a fetched page leaves on screen.
  enum class PageEnd {
    Stored,        // the rows are the page: store it
    ShowPrevious,  // nothing on this page: the previous page is shown again from its file
    NothingFound,  // nothing on page 0
  };

  // A new search: page 0, nothing fetched, no page to follow; returns the search's run id.
  std::uint64_t start();
  std::uint64_t runId() const { return runId_; }

  // Every entry of a page as it arrives, shown or skipped; the next page starts after the last one, so a
  // page ending in skipped entries does not fetch them again.
  void entryReceived(std::int64_t refId, bool skipped);
  // The page being fetched ended with `rows` rows shown.
  PageEnd pageEnded(std::size_t rows);
  // Previous (next false) or next pressed while no search runs.
  Step navigate(bool next);
  // A page not on file is fetched from the service after this row id.
  std::int64_t beginServerPage();

  // The shown page is fetched again from the row id it started after (its page file and those after it
  // are gone); the pages after it are fetched anew.
  void refetchPage(std::int64_t startRef);

  int page() const { return page_; }
  int highestPage() const { return highestPage_; }
  bool shouldContinue() const { return shouldContinue_; }
  std::int64_t lastRefId() const { return lastRefId_; }
  std::int64_t currRefId() const { return currRefId_; }
  bool previousEnabled() const { return page_ > 0; }
  bool nextEnabled() const { return shouldContinue_ || page_ < highestPage_; }

  // "Showing 1001 - 1010 items" for `rows` rows of the current page; empty without rows.
  std::string pageText(std::size_t rows) const;
  // "1 item found", "12 items found".
  static std::string foundText(std::size_t rows);
  static const char* itemWord(std::size_t rows) { return rows < 2 ? "item" : "items"; }

 private:
  std::uint64_t runId_ = 0;
  int page_ = 0;
  int highestPage_ = 0;
  bool shouldContinue_ = false;
  std::int64_t lastRefId_ = 0;
  std::int64_t currRefId_ = 0;
  std::size_t skippedOnPage_ = 0;
};

}  // namespace velmor::app
