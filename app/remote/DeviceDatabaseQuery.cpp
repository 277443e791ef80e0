/*
 * Answers questions about a device database by queuing each one on a serial queue and sending the
 * result to a delegate on the main queue. A public method copies its arguments into a task for
 * run(), the task opens the database on first need, and the wrapper's callback passes records or
 * an error to answer(). The open database is shared by later tasks and touched by one at a time.
 * Tasks and answers hold the query weakly, so dropping it cancels what has not yet begun. One
 * listing reads plain folders instead of the database and sends its entries in batches.
 */
#include "app/remote/DeviceDatabaseQuery.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/User.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

namespace fs = std::filesystem;

// A missing argument and an empty one look the same to the callers: both give empty text, never an
// error.
std::string value(const DeviceDatabaseQuery::Arguments& arguments, const char* key) {
  const auto found = arguments.find(key);
  return found == arguments.end() ? std::string() : found->second;
}

// Seconds since 1970 as "MM/dd/yyyy HH:mm:ss" in local time.
std::string listingDate(double seconds) {
  // The cast drops fractions of a second.
  const std::time_t time = static_cast<std::time_t>(seconds);
  // localtime_r fills this local value instead of a buffer shared by the whole process, which
  // matters because the listing runs off the main thread.
  std::tm local{};
  ::localtime_r(&time, &local);
  // With a four-digit year the text takes 19 characters, such as "01/02/2024 03:04:05", plus the
  // terminator.
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
  return text;
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The result must be held in a
// shared_ptr, because run() and answer() depend on weak_from_this().
std::shared_ptr<DeviceDatabaseQuery> DeviceDatabaseQuery::create(std::string folder, std::string userName,
                                                                 bool isDedupAccount) {
  return std::shared_ptr<DeviceDatabaseQuery>(
      new DeviceDatabaseQuery(std::move(folder), std::move(userName), isDedupAccount));
}

// For the path "/Volumes/D/db" and device id "ab12" a dedup account gets "/Volumes/D/db/ab12/" and
// other accounts "/Volumes/D/db/". If the path is empty, a dedup account gets the relative
// "ab12/", so testing for an empty result is not enough: startIndexing also checks for the leading
// "/".
std::string DeviceDatabaseQuery::deviceDatabaseFolder(std::string_view deviceId) {
  std::string folder = VDSupportFileManager::vdFileManager().pathForApplicationFile(71);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (DKUtility::isDedupServer()) folder += std::string(deviceId) + "/";
  return folder;
}

std::string DeviceDatabaseQuery::databaseUserName() {
  const std::string user = User::sharedUser().userName();
  return user.empty() ? VDSupportFileManager::vdFileManager().velmorUserName() : user;
}

std::shared_ptr<DeviceDatabaseQuery> DeviceDatabaseQuery::forDevice(std::string_view deviceId) {
  return create(deviceDatabaseFolder(deviceId), databaseUserName(), DKUtility::isDedupServer());
}

std::shared_ptr<DeviceDatabaseQuery> DeviceDatabaseQuery::forDrive() {
  std::string folder = VDSupportFileManager::vdFileManager().pathForApplicationFile(71);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return create(folder, databaseUserName(), DKUtility::isDedupServer());
}

DeviceDatabaseQuery::DeviceDatabaseQuery(std::string folder, std::string userName, bool isDedupAccount)
    : folder_(std::move(folder)),
      userName_(std::move(userName)),
      isDedupAccount_(isDedupAccount),
      queue_(platform::DispatchQueue::serial("deviceDatabaseQuery")) {}

// A running task holds a strong pointer, so this cannot run in the middle of a read. If the owner
// lets go during a task, the query may be destroyed on its own queue when that task ends.
DeviceDatabaseQuery::~DeviceDatabaseQuery() {
  if (database_) database_->closeDatabase();
}

std::string DeviceDatabaseQuery::databasePath() const { return platform::Paths::join(folder_, userName_ + ".dkenc"); }

bool DeviceDatabaseQuery::open() {
  // One successful opening serves all later tasks. After a failure opened_ stays false, so the
  // next query builds a new wrapper and tries again, for instance once the device is back.
  if (opened_) return true;
  database_ = std::make_unique<LocalVDDatabaseWrapper>();
  database_->setIsDedupServer(isDedupAccount_);
  // Set before the opening, since it decides what the opening does when the file is missing: a
  // read must not leave a new, empty database on the device.
  database_->setMissingIndex(LocalVDDatabaseWrapper::MissingIndex::refuse);
  // The opening's pauses hold back nothing here: it runs off the main thread and makes no file.
  database_->setPause([](std::chrono::milliseconds) {});
  opened_ = database_->initializeDatabaseAtPath(folder_, userName_, true);
  return opened_;
}

// The task locks the query only when it starts, so waiting tasks do not keep a dropped query
// alive, and the reference given to the work is valid until the work returns. The database is not
// opened here: each work that needs it calls open() itself, which lets the folder listing do
// without it.
void DeviceDatabaseQuery::run(Work work) {
  const std::weak_ptr<DeviceDatabaseQuery> self = weak_from_this();
  queue_->async([self, work = std::move(work)] {
    if (const auto query = self.lock()) work(*query);
  });
}

// The error decides which message is sent, and any output beside it is dropped. With both empty
// the query finishes with nullopt, which means nothing to show, not a failure. The delegate is the
// one set when the answer is made, and it is held weakly until delivery.
void DeviceDatabaseQuery::answer(std::optional<DeviceRecords> output, std::optional<std::string> error) {
  const std::weak_ptr<DeviceDatabaseQuery> self = weak_from_this();
  const auto delegate = delegate_;
  platform::DispatchQueue::main()->async([self, delegate, output = std::move(output), error = std::move(error)] {
    const auto query = self.lock();
    const auto target = delegate.lock();
    if (!query || !target) return;
    if (error)
      target->queryFailedWithError(*error, *query);
    else
      target->queryFinishedWithOutput(output, *query);
  });
}

// Batches and the final answer go through the same main queue, so they arrive in the order sent.
// The running flag is raised before the entries are handed over, so the delegate already knows
// that more may follow.
void DeviceDatabaseQuery::batch(DeviceRecords entries) {
  const std::weak_ptr<DeviceDatabaseQuery> self = weak_from_this();
  const auto delegate = delegate_;
  platform::DispatchQueue::main()->async([self, delegate, entries = std::move(entries)] {
    const auto query = self.lock();
    const auto target = delegate.lock();
    if (!query || !target) return;
    target->setIsListingRunning(true);
    target->queryDidRecieveData(entries, *query);
  });
}

void DeviceDatabaseQuery::fetchChildrenForPath(const Arguments& request) {
  run([request](DeviceDatabaseQuery& q) {
    const std::string ldbFolder = value(request, "LDBFolderPath");
    if (q.isDedupAccount_ && !ldbFolder.empty()) {
      // "/Volumes/D/ab12/" splits into "", "Volumes", "D", "ab12" and "", so the last but one part
      // is the device id. "/Volumes/D//" has an empty part there and is answered with nothing. The
      // size test comes first because size() - 2 would wrap around for a single part.
      const auto parts = splitKeepingEmpty(ldbFolder, '/');
      if (parts.size() < 2 || parts[parts.size() - 2].empty()) return q.answer(std::nullopt, std::nullopt);
    }
    std::error_code ec;
    // Tested before open(), which would turn a missing file into an error. A device without a
    // database for this account is an ordinary case here and is answered with nullopt.
    if (!fs::exists(q.databasePath(), ec)) return q.answer(std::nullopt, std::nullopt);
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    // The callback holds q by reference, so this relies on the wrapper calling it before the
    // method returns. The same holds for the other queries below.
    q.database_->fetchChildrenForPath(value(request, "RootPath"),
                                      [&q](DeviceRecords records, std::optional<std::string> error) {
                                        q.answer(std::move(records), std::move(error));
                                      });
  });
}

void DeviceDatabaseQuery::searchForKeyInsidePath(const Arguments& request) {
  run([request](DeviceDatabaseQuery& q) {
    // There is no test for the file here, unlike in fetchChildrenForPath: whatever keeps the
    // database from opening is told as kUnableToOpen.
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    q.database_->searchForKeyInsidePath(
        value(request, "SearchKey"), value(request, "PathRootForSearch"),
        [&q](DeviceRecords records, std::optional<std::string> error) { q.answer(std::move(records), std::move(error)); },
        LocalIndexReads::KeyForm::starWildcard);
  });
}

// The result is all or nothing. If the second of three folders fails, the third is not asked, the
// first folder's records are dropped and only the error is sent. An empty set finishes with an
// empty list, provided the database opens.
void DeviceDatabaseQuery::searchEncryptedNameForPaths(const FileSet& files) {
  run([files](DeviceDatabaseQuery& q) {
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    DeviceRecords found;
    std::optional<std::string> failure;
    for (const auto& [folder, names] : files) {
      q.database_->searchEncryptedNameForPaths(folder, names, [&](DeviceRecords records, std::optional<std::string> error) {
        found.insert(found.end(), records.begin(), records.end());
        if (error && !failure) failure = std::move(error);
      });
      if (failure) break;
    }
    q.answer(failure ? std::nullopt : std::optional<DeviceRecords>(std::move(found)), failure);
  });
}

void DeviceDatabaseQuery::searchEncryptedNameForPath(std::string path) {
  run([path = std::move(path)](DeviceDatabaseQuery& q) {
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    q.database_->searchEncryptedNameForPath(path, [&q](DeviceRecords records, std::optional<std::string> error) {
      // The caller asks for one file, so only the first record in the wrapper's order is kept. No
      // match stays an empty list.
      if (records.size() > 1) records.resize(1);
      q.answer(std::move(records), std::move(error));
    });
  });
}

void DeviceDatabaseQuery::searchEncryptedNameInsidePath(std::string folder) {
  run([folder = std::move(folder)](DeviceDatabaseQuery& q) {
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    q.database_->searchEncryptedNameInsidePath(
        folder, [&q](DeviceRecords records, std::optional<std::string> error) { q.answer(std::move(records), std::move(error)); });
  });
}

void DeviceDatabaseQuery::searchEncryptedNameInsidePaths(std::vector<std::string> folders) {
  run([folders = std::move(folders)](DeviceDatabaseQuery& q) {
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    q.database_->searchEncryptedNameInsidePaths(
        folders, [&q](DeviceRecords records, std::optional<std::string> error) { q.answer(std::move(records), std::move(error)); });
  });
}

void DeviceDatabaseQuery::searchEncryptedNameInsidePathForFolderVersion(const Arguments& request) {
  run([request](DeviceDatabaseQuery& q) {
    if (!q.open()) return q.answer(std::nullopt, std::string(kUnableToOpen));
    q.database_->searchEncryptedNameInsidePathForFolderVersion(
        value(request, "RootPath"), value(request, "folderVersionInfo"),
        [&q](DeviceRecords records, std::optional<std::string> error) { q.answer(std::move(records), std::move(error)); });
  });
}

// This query always ends in queryFinishedWithOutput, even when the database does not open or the
// read reports an error. A caller must look at the record's "Status" to see a failure.
void DeviceDatabaseQuery::getProperties(const Arguments& request) {
  run([request](DeviceDatabaseQuery& q) {
    LocalIndexResultRecord unreadable;
    unreadable.set("ErrorMssg", kNotAccessible);
    unreadable.set("Status", "Failure");
    if (!q.open()) return q.answer(DeviceRecords{unreadable}, std::nullopt);
    // Only the exact text "1" means a folder; a missing value or "true" is taken as a file.
    q.database_->getProperties(value(request, "pathForInfo"), value(request, "isFolder") == "1",
                               [&q, unreadable](DeviceRecords records, std::optional<std::string> error) {
                                 // The unreadable database is an answer of its own, not a failure.
                                 q.answer(records.empty() ? DeviceRecords{unreadable} : std::move(records), std::nullopt);
                                 (void)error;
                               });
  });
}

void DeviceDatabaseQuery::readDataFromTempStructureAsDBConnectionFailed(const Arguments& request) {
  run([request](DeviceDatabaseQuery& q) {
    // The final slashes are removed before the parent is taken, so "/Volumes/D/LDBNEW/" leads to
    // "/Volumes/D", the folder that holds the computer folders.
    std::string base = value(request, "LDBFolderPath");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base = platform::Paths::parent(base);
    const std::string root = value(request, "RootPath");
    DeviceRecords entries;
    std::vector<fs::path> items;
    std::error_code ec;
    std::string folder = base;
    if (!root.empty()) {
      // With base "/Volumes/D", the root "mac/docs" becomes "/Volumes/D/mac/6D8E774E749/docs",
      // while "mac" and "mac/" both stop at the structure folder. The root must begin with the
      // computer folder's name, as a leading "/" would leave that name empty.
      const auto slash = root.find('/');
      folder = platform::Paths::join(platform::Paths::join(base, root.substr(0, slash)), kStructureFolder);
      if (slash != std::string::npos && slash + 1 < root.size()) folder = platform::Paths::join(folder, root.substr(slash + 1));
    }
    // The names are collected and sorted first because a directory is read in no fixed order. An
    // unreadable folder ends the loop without an exception, and the answer is then an empty list,
    // not an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) items.push_back(it->path());
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
      const std::string name = item.filename().string();
      // Links are not followed: a link to a folder is listed as a file.
      const bool isFolder = fs::is_directory(fs::symlink_status(item, ec));
      LocalIndexResultRecord entry;
      entry.set("FileName", name);
      if (root.empty()) {
        // LDBNEW is left out at the top level only; below a computer folder an item of that name
        // would be listed.
        if (name == "LDBNEW") continue;
        entry.set("FileType", isFolder ? "D" : "F");
      } else if (isFolder) {
        entry.set("FileType", "D");
      } else {
        // Each file of the structure is read as a property list that describes the stored file, so
        // date and size come from its content, not from the item itself. If it cannot be read, the
        // entry is still listed, without those two values.
        const auto facts = platform::PropertyList::readDictionary(item.string());
        entry.set("FileType", "F");
        entry.set("VersionInfo", "1");
        if (facts) {
          if (const auto date = facts->find("FileModificationDate"); date != facts->end())
            entry.set("FileModificationDate", listingDate(date->second.doubleValue()));
          if (const auto size = facts->find("Filesize"); size != facts->end())
            entry.set("FileSize", size->second.stringValue());
        }
      }
      // Below a computer folder, 45 items give batches of 20 and 20 and a final answer of 5; 40
      // items give two batches and an empty final answer. At the top level everything comes in the
      // final answer.
      entries.push_back(std::move(entry));
      // Only the structure below a computer folder comes in batches.
      if (!root.empty() && entries.size() >= kListingBatch) q.batch(std::exchange(entries, {}));
    }
    q.answer(std::move(entries), std::nullopt);
    const auto delegate = q.delegate_;
    if (!root.empty())
      platform::DispatchQueue::main()->async([delegate] {
        // Queued after the final answer, so the flag drops only once the last entries are
        // delivered. It needs only the delegate, not the query: a query dropped halfway loses its
        // answer, but the delegate's flag is still cleared.
        if (const auto target = delegate.lock()) target->setIsListingRunning(false);
      });
  });
}

}  // namespace velmor::app
