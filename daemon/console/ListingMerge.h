// The listing database of a server listing and its merge into the account's record database. Rows are
// written one transaction per write; the merge carries the backup time stamp, the first-missing date and
// the old modification text and size over to the rows of files the server still lists, then puts the
// listing database in the record database's place through a copy beside it that is renamed over it, so
// the record database is never missing or half-written. A merge without a listing database leaves the
// record database as it is. One listing at a time per account; the caller's thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "daemon/console/ServerListingParser.h"

namespace velmor::daemon {

class ListingMerge {
 public:
  ListingMerge(std::string listingFolder, std::string recordFolder, std::string account);

  // A fresh, empty listing database (the listing folder made anew).
  bool createListingDatabase();
  // The rows in one transaction; rows whose path is already listed are skipped.
  bool writeRows(const std::vector<ListedRow>& rows);
  // Replaces the record database by the listing database; false (record database unchanged) when there is
  // no listing database or the replacement cannot be made. The listing folder is removed either way.
  bool merge(std::chrono::system_clock::time_point now);
  // Drops the listing folder without merging.
  void discard();

  std::string listingDatabase() const;
  std::string recordDatabase() const;

 private:
  std::string listingFolder_;
  std::string recordFolder_;
  std::string account_;
};

}  // namespace velmor::daemon
