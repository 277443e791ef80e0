/*
 * Builds a fresh database of the files a server reports and swaps it in for the account's record
 * database. The calls build on each other: createListingDatabase empties the listing folder and
 * makes the database, writeRows adds batches to it, and merge copies a few old columns into it
 * before the swap. The listing folder is the state these calls share; merge deletes it on each way
 * out, so a further listing has to start with createListingDatabase again.
 */
#include "daemon/console/ListingMerge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/console/RecordDatabaseDetails.h"

namespace velmor::daemon {

namespace listing_merge_detail {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link or a folder under the database's name counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The columns of the old records carried over to the rows of files still listed.
bool carryColumns(const std::string& from, const std::string& to) {
  velmor::Database source(from), target(to);
  if (!source.openWithOutKey() || !target.openWithOutKey()) return false;
  if (!source.tableExists("FILE_TABLE")) return true;
  // An old row with "NA" in all three tested columns is left out, so the date and size from the
  // listing stand for it.
  auto rows = source.executeQuery(
      "SELECT FILEPATH, FILE_LMD, FILE_SIZE, BKSET_LMD, SYNC_DATE FROM FILE_TABLE "
      "WHERE ENC_PSWD <> 'NA' OR BKSET_LMD <> 'NA' OR SYNC_DATE <> 'NA'");
  if (!rows) return false;
  if (!target.beginTransaction()) return false;
  // The path is the only match: an old row whose file is no longer listed updates nothing and goes
  // away with the old database.
  while (rows->next()) {
    target.executeUpdate(
        "UPDATE FILE_TABLE SET FILE_LMD = ?, FILE_SIZE = ?, BKSET_LMD = ?, SYNC_DATE = ? WHERE FILEPATH = ?",
        {rows->stringForColumnIndex(1), rows->longLongIntForColumnIndex(2), rows->stringForColumnIndex(3),
         rows->stringForColumnIndex(4), rows->stringForColumnIndex(0)});
  }
  rows->close();
  return target.commit();
}

}  // namespace listing_merge_detail

ListingMerge::ListingMerge(std::string listingFolder, std::string recordFolder, std::string account)
    : listingFolder_(std::move(listingFolder)), recordFolder_(std::move(recordFolder)), account_(std::move(account)) {}

std::string ListingMerge::listingDatabase() const { return VDDatabaseWrapper::masterPath(listingFolder_, account_); }
std::string ListingMerge::recordDatabase() const { return VDDatabaseWrapper::masterPath(recordFolder_, account_); }

bool ListingMerge::createListingDatabase() {
  // Leftovers go first, so rows of an abandoned listing cannot mix with the new ones.
  discard();
  VDDatabaseWrapper listing;
  listing.setPause([](auto) {});
  std::string error;
  const bool made = listing.initializeDatabaseAtPath(listingFolder_, account_, true, &error);
  listing.closeDatabase();
  return made;
}

bool ListingMerge::writeRows(const std::vector<ListedRow>& rows) {
  if (!listing_merge_detail::exists(listingDatabase())) return false;
  VDDatabaseWrapper listing;
  listing.openDatabaseAtPath(listingFolder_, account_ + ".dk");
  listing.beginTransaction();
  for (const ListedRow& row : rows)
    listing.insertRecord({row.recordPath, row.modified, row.size, "NA", "NA", 0, "NA", "NA"}, false, true);
  listing.commitTransaction();
  listing.closeDatabase();
  return true;
}

void ListingMerge::discard() {
  std::error_code ec;
  std::filesystem::remove_all(listingFolder_, ec);
}

bool ListingMerge::merge(std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  using namespace listing_merge_detail;
  const std::string listing = listingDatabase();
  const std::string record = recordDatabase();
  if (!exists(listing)) {
    discard();
    return false;
  }
  std::error_code ec;
  if (exists(record)) {
    // The old rows are read from a copy in the listing folder, so carryColumns does not open the
    // live database and discard removes the copy as well.
    const std::string copy = fs::path(listingFolder_) / (account_ + "_temp.dk");
    fs::copy_file(record, copy, fs::copy_options::overwrite_existing, ec);
    if (ec || !carryColumns(copy, listing)) {
      discard();
      return false;
    }
  }
  fs::create_directories(recordFolder_, ec);
  // The new record database is made beside the old one and renamed over it in one step.
  const std::string fresh = record + ".listing-new";
  // A folder that could not be created above shows up here, because the copy then fails and sets
  // ec anew.
  fs::copy_file(listing, fresh, fs::copy_options::overwrite_existing, ec);
  if (!ec) ::chmod(fresh.c_str(), 0660);
  if (ec || ::rename(fresh.c_str(), record.c_str()) != 0) {
    fs::remove(fresh, ec);
    discard();
    return false;
  }
  discard();
  // Reached only after the rename has succeeded, so a failed merge does not mark the listing as
  // done.
  RecordDatabaseDetails::setValues(account_, {{"Is listing done for recalculate", platform::PlistValue(true)},
                                              {"Login Date", platform::PlistValue(velmor::DKUtility::localTimeText(now, "%Y/%m/%d %H:%M:%S"))}});
  return true;
}

}  // namespace velmor::daemon
