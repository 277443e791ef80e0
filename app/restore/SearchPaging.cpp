#include "app/restore/SearchPaging.h"

namespace velmor::app {

std::uint64_t SearchPaging::start() {
  page_ = 0;
  highestPage_ = 0;
  shouldContinue_ = false;
  lastRefId_ = 0;
  currRefId_ = 0;
  skippedOnPage_ = 0;
  return ++runId_;
}

void SearchPaging::entryReceived(std::int64_t refId, bool skipped) {
  currRefId_ = refId;
  if (skipped) ++skippedOnPage_;
}

SearchPaging::PageEnd SearchPaging::pageEnded(std::size_t rows) {
  if (rows > 0) {
    // The service's page holds the skipped entries too: only this page's count says it was full.
    shouldContinue_ = rows + skippedOnPage_ >= kPageSize;
    return PageEnd::Stored;
  }
  shouldContinue_ = false;
  if (page_ > 0) {
    --page_;
    highestPage_ = page_;
    return PageEnd::ShowPrevious;
  }
  return PageEnd::NothingFound;
}

SearchPaging::Step SearchPaging::navigate(bool next) {
  if (next) {
    if (!shouldContinue_ && page_ >= highestPage_) return {Step::Kind::Nothing, page_, true};
    ++page_;
    if (page_ > highestPage_) highestPage_ = page_;
    return {Step::Kind::ShowPage, page_, false};
  }
  if (page_ < 1) return {Step::Kind::FirstPage, 0, false};
  --page_;
  return {Step::Kind::ShowPage, page_, false};
}

std::int64_t SearchPaging::beginServerPage() {
  lastRefId_ = currRefId_;
  skippedOnPage_ = 0;
  return currRefId_;
}

void SearchPaging::refetchPage(std::int64_t startRef) {
  highestPage_ = page_;
  shouldContinue_ = false;
  lastRefId_ = startRef;
  currRefId_ = startRef;
  skippedOnPage_ = 0;
}

std::string SearchPaging::pageText(std::size_t rows) const {
  if (rows == 0) return {};
  const auto first = static_cast<std::size_t>(page_) * kPageSize + 1;
  return "Showing " + std::to_string(first) + " - " + std::to_string(first + rows - 1) + " " + itemWord(rows);
}

std::string SearchPaging::foundText(std::size_t rows) {
  return std::to_string(rows) + " " + itemWord(rows) + " found";
}

}  // namespace velmor::app
