/*
 * Runs a utility that lists a device's stored files, gathers its lines in memory and writes them
 * to a new database that replaces the old one only after a good end. The controller stays on the
 * main thread and hands the run to a shared Work, whose serial queue opens the database first and
 * starts the process second. recordForLine turns a line into a record, updateProgress collects the
 * records, and processFinishedOfEngine writes them and decides the outcome. Work reaches the
 * controller only through a weak pointer, on the main queue. Once the atomic flag stopped is set,
 * later callbacks write no rows.
 */
#include "app/remote/DatabaseInitializerController.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/remote/DeviceDatabaseQuery.h"
#include "app/remote/UserRunFolder.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/apphelpers/VelmorProcessLib.h"
#include "common/db/Database.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FileTransferData.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

namespace fs = std::filesystem;

// symlink_status does not follow a link, so a dangling link still counts as present. The
// error_code form keeps a failed lookup from throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// SQLite may keep a write-ahead log, shared memory and a rollback journal beside the database
// file. They go with it, so that a later database at the same path does not meet them. The results
// of unlink are ignored because some of these files are often absent.
void removeDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// Versions are compared as numbers, since as text "10" would sort before "9". A missing number or
// text without leading digits counts as 0, and "7x" counts as 7.
long long versionOf(const LocalIndexResultRecord& record) {
  const auto text = record.value("VersionNumber").value_or("0");
  char* end = nullptr;
  const long long version = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : version;
}

}  // namespace

// Everything the utility's run and the database writes touch, on the work's own serial queue. The runner
// calls this object, which lives as long as the runner; the controller may be gone by then.
struct DatabaseInitializerController::Work : VelmorProcessLibController, std::enable_shared_from_this<Work> {
  // Weak, because the controller owns this object through work_: a strong pointer back would keep
  // both alive for ever.
  std::weak_ptr<DatabaseInitializerController> owner;
  std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("reindexQueue");
  std::unique_ptr<VelmorProcessLib> runner;
  std::optional<UserRunFolder::WorkFolder> files;
  std::unique_ptr<LocalVDDatabaseWrapper> database;
  std::string folder;       // the device-database folder, ending with "/"
  std::string userName;
  std::string drive;
  bool opened = false;
  // Atomic because the main thread sets it while the callbacks read it on the queue.
  std::atomic<bool> stopped{false};
  std::string errorText;
  // Folder key -> file name -> the highest version's record.
  std::map<std::string, std::map<std::string, LocalIndexResultRecord>> output;

  std::string reindexPath() const { return folder + userName + "_reindex.dkenc"; }
  std::string databasePath() const { return folder + userName + ".dkenc"; }

  // Both pointers are locked only when the message runs on the main queue, so a controller or
  // delegate that goes in the meantime drops the message. Messages that change isRunning_ do so
  // there, on the controller's own thread.
  void tell(std::function<void(DatabaseInitializerControllerDelegate&, DatabaseInitializerController&)> message) {
    platform::DispatchQueue::main()->async([owner = owner, message = std::move(message)] {
      const auto controller = owner.lock();
      if (!controller) return;
      if (const auto delegate = controller->delegate_.lock()) message(*delegate, *controller);
    });
  }

  // A failed opening is not told here: opened stays false, the utility still runs, and
  // processFinishedOfEngine then writes no rows. initializeReIndex is called only if the first
  // step succeeded.
  void open(bool isDedup) {
    database = std::make_unique<LocalVDDatabaseWrapper>();
    database->setIsDedupServer(isDedup);
    database->setPause([](std::chrono::milliseconds) {});
    database->setIsCalledFromReindexing(true);
    opened = database->initializeDatabaseAtPath(folder, userName + "_reindex", true) && database->initializeReIndex();
    database->setIsCalledFromReindexing(false);
  }

  void updateProgress(std::string_view lines, VelmorProcessLib&) override {
    if (stopped) return;
    for (const auto& line : UtilityOutput::lines(lines)) {
      auto parsed = recordForLine(line);
      if (!parsed) continue;
      // This local name hides the member files, the work folder. Reading FilePath below relies on
      // recordForLine setting it in every record it returns.
      auto& files = output[parsed->folderKey];
      const std::string name = *parsed->record.value("FilePath");
      // Lines may bring the versions in any order. With versions 3, 5 and 5 of one file, the first
      // 5 replaces the 3 and the second 5 is dropped, as only a strictly higher version wins.
      const auto found = files.find(name);
      // Of two versions of a file the higher one is kept.
      if (found == files.end() || versionOf(parsed->record) > versionOf(found->second))
        files[name] = std::move(parsed->record);
    }
  }

  // Any error text, even one piece, later keeps the new database from being put in place. The run
  // itself goes on and isRunning_ is not changed here.
  void getError(std::string_view text, VelmorProcessLib&) override {
    if (stopped || text.empty()) return;
    errorText += text;
    UtilityOutput::trace("Re-index error: " + UtilityOutput::traced(text));
    tell([text = std::string(text)](DatabaseInitializerControllerDelegate& d, DatabaseInitializerController&) {
      d.databaseInitialisationDidFailWitherror(text);
    });
  }

  void processFinishedOfEngine(VelmorProcessLib&) override {
    // The work folder goes once the runner has removed its files, after this call.
    queue->async([self = shared_from_this()] { self->files.reset(); });
    if (stopped) return;
    std::size_t rows = 0;
    // Checked after the utility has ended, since a device pulled out during the walk can leave a
    // partial list that looks like a complete one.
    const bool mounted = exists(drive);
    if (opened && mounted) {
      for (auto& [key, files] : output) {
        database->addFolderToDatabase(key, "", "1024");
        std::vector<LocalIndexResultRecord> records;
        for (auto& [name, record] : files) records.push_back(std::move(record));
        rows += database->addFilesToDatabase(records, key);
      }
    }
    // The records were moved out above, so what is left in the map is of no further use.
    output.clear();
    // Called for every opened database, even one with no rows. A successful conclusion alone does
    // not lead to the swap: the device, the row count and the error text are tested as well.
    const bool committed = opened && database->concludeReIndex();
    // The wrapper is destroyed before swap() renames the file, so the rename does not happen under
    // a database still held here.
    database.reset();
    // swap() stands last because it changes the old database: it runs only when all the other
    // conditions hold.
    if (committed && mounted && rows > 0 && errorText.empty() && swap()) {
      tell([](DatabaseInitializerControllerDelegate& d, DatabaseInitializerController& c) {
        c.isRunning_ = false;
        d.databaseInitialisationDidFinish(c);
      });
      return;
    }
    removeDatabase(reindexPath());
    // Error text has been told as it came; the other endings are told here.
    std::string failure = !mounted ? kEjected : rows == 0 && errorText.empty() ? kNothingFound : "";
    // This is the case where rows were counted but the conclusion failed. With no rows the text is
    // already kNothingFound, and a missing device takes precedence over both.
    if (!committed && mounted && failure.empty() && errorText.empty()) failure = "The re-indexed database could not be written.";
    tell([failure](DatabaseInitializerControllerDelegate& d, DatabaseInitializerController& c) {
      c.isRunning_ = false;
      if (!failure.empty()) d.databaseInitialisationDidFailWitherror(failure);
    });
  }

  // The old database's journal goes into its file, then the new database is renamed onto it.
  bool swap() {
    if (exists(databasePath())) {
      Database old(databasePath());
      if (old.open()) {
        old.executeQuery("PRAGMA wal_checkpoint(TRUNCATE)");
        old.close();
      }
      // SQLite finds these files by the database's name. The old ones left here would lie beside
      // the new database after the rename and could be taken for its own.
      for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((databasePath() + suffix).c_str());
    }
    std::error_code ec;
    // Both names are in the same folder, so the rename stays on one file system and replaces the
    // old file in one step: a reader opening the path finds either the old or the new database.
    fs::rename(reindexPath(), databasePath(), ec);
    if (ec) {
      UtilityOutput::trace("Re-index: cannot put the new database in place: " + ec.message());
      removeDatabase(reindexPath());
      return false;
    }
    return true;
  }

  // A stop or a dropped controller: no row is written and the old database stays.
  void abandon() {
    // Runs on the work's queue, behind the task that opens the database, so the removal below
    // cannot come before the file is made. The wrapper is closed first, without concludeReIndex.
    stopped = true;
    if (runner) runner->stopProcessForDedup();
    if (database) database->closeDatabase();
    database.reset();
    removeDatabase(reindexPath());
  }
};

std::shared_ptr<DatabaseInitializerController> DatabaseInitializerController::create() {
  return std::shared_ptr<DatabaseInitializerController>(new DatabaseInitializerController());
}

DatabaseInitializerController::~DatabaseInitializerController() {
  if (!work_) return;
  // The runner is destroyed on its own queue, after its child has been killed.
  work_->stopped = true;
  if (work_->runner) work_->runner->stopProcessForDedup();
  // The queue pointer is evaluated before the capture empties work_, as C++17 orders it. The task
  // then holds the Work, which keeps the runner's controller and queue alive until the runner has
  // been destroyed.
  work_->queue->async([work = std::move(work_)] {
    work->abandon();
    work->runner.reset();
  });
}

std::string DatabaseInitializerController::databaseFolder() const {
  return DeviceDatabaseQuery::deviceDatabaseFolder(serverRootDestinationPath_);
}

std::vector<std::string> DatabaseInitializerController::reindexArguments(std::string_view outputFile,
                                                                         std::string_view errorFile) const {
  // Only the letters A to Z are lowered, and only for the utility's argument. The database file
  // keeps the name as it is: "Anna" gives "--user=anna" but "Anna_reindex.dkenc".
  std::string user = User::sharedUser().userName();
  for (char& c : user)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::string> arguments = {mExecutorPath_, "--torvanedb-recreate", "--portable-dest=" + destinationDrive_,
                                        "--o=" + std::string(outputFile), "--e=" + std::string(errorFile),
                                        "--user=" + user};
  if (DKUtility::isDedupServer()) arguments.push_back("--server-root=" + serverRootDestinationPath_);
  return arguments;
}

std::optional<DatabaseInitializerController::LineRecord> DatabaseInitializerController::recordForLine(
    std::string_view line) {
  if (line.size() < 23) return std::nullopt;
  FileTransferData data;
  if (DKSYNCParser::ParseLineStr(line, data, 0, SyncParserBuild::application) != DKSYNCParser::kParsed)
    return std::nullopt;
  // The text "(null)" is treated like a missing name, so such a line gives no row.
  if (!data.fname() || *data.fname() == "(null)" || data.fname()->empty()) return std::nullopt;
  const std::string& name = *data.fname();
  const auto slash = name.rfind('/');
  // For mpc "mac" and fname "/docs/a.txt" the parent is "/docs", the folder key "/mac/docs" and
  // FilePath "a.txt". For "/a.txt" or "a.txt" the parent is empty and the key is "/mac".
  const std::string parent = slash == std::string::npos || slash == 0 ? "" : name.substr(0, slash);
  LineRecord out;
  out.folderKey = "/" + data.mpc().value_or("") + parent;
  // An absent field leaves its key unset instead of storing empty text; versionOf then reads a
  // missing VersionNumber as 0.
  auto put = [&out](const char* key, const FileTransferData::Field& value) {
    if (value) out.record.set(key, *value);
  };
  out.record.set("FilePath", slash == std::string::npos ? name : name.substr(slash + 1));
  put("VersionNumber", data.file_ver());
  put("FileSize", data.size());
  put("FileModificationTime", data.mod_time());
  put("folderID", data.folder_id());
  put("mpcName", data.mpc());
  put("encFilename", data.enc_name());
  return out;
}

// Unlike Work::tell, this calls the delegate at once, inside startIndexing or stopIndexing, so the
// delegate must expect the message before those calls return.
void DatabaseInitializerController::tell(
    std::function<void(DatabaseInitializerControllerDelegate&, DatabaseInitializerController&)> message) {
  if (const auto delegate = delegate_.lock()) message(*delegate, *this);
}

void DatabaseInitializerController::startIndexing() {
  // work_ is not cleared at the end of a run or by a stop, so a controller does one run. A start
  // that fails below leaves work_ unset and can be tried again.
  if (work_) return;
  auto work = std::make_shared<Work>();
  work->owner = weak_from_this();
  work->folder = databaseFolder();
  work->userName = User::sharedUser().userName();
  work->drive = destinationDrive_;
  std::string error;
  // Without the device's folder (no drive or no resource key) the database would be built in whatever
  // folder the program was started from.
  if (work->folder.empty() || work->folder.front() != '/') error = kNoDatabaseFolder;
  else work->files = UserRunFolder::WorkFolder::make("reindex-", error);
  std::optional<std::string> outputFile, errorFile;
  if (work->files) {
    outputFile = work->files->writeFile("reindexOutput.txt", "", error);
    if (outputFile) errorFile = work->files->writeFile("reindexError.txt", "", error);
  }
  if (!errorFile) {
    UtilityOutput::trace("Re-index cannot start: " + error);
    tell([error](DatabaseInitializerControllerDelegate& d, DatabaseInitializerController&) {
      d.databaseInitialisationDidFailWitherror(error);
    });
    return;
  }
  work_ = work;
  isRunning_ = true;
  // The runner gets a plain pointer to the Work that owns it, so the Work must outlive it. The two
  // paths set below must be the ones named in the arguments, as the utility writes there.
  work->runner = std::make_unique<VelmorProcessLib>(work.get(), work->queue, nullptr, ProcessLibBuild::application);
  work->runner->setOutDataText(*outputFile);
  work->runner->setErrorDataText(*errorFile);
  work->runner->setArguments(reindexArguments(*outputFile, *errorFile));
  const bool isDedup = DKUtility::isDedupServer();
  // The database is opened on the work's queue before the first poll can bring lines.
  work->queue->async([work, isDedup] { work->open(isDedup); });
  // A stop may arrive before this task runs; the test then keeps the utility from being started at
  // all.
  work->queue->async([work] {
    if (!work->stopped) work->runner->startProcess();
  });
  // Called directly, while the run's own messages are queued for the main thread, so the delegate
  // hears of the start before any error or end.
  tell([](DatabaseInitializerControllerDelegate& d, DatabaseInitializerController& c) { d.databaseInitialisationDidStart(c); });
}

void DatabaseInitializerController::stopIndexing() {
  if (!work_) return;
  auto work = work_;
  // Set before the abandon task is queued, so that callbacks already waiting ahead of it return
  // early. The runner is stopped from here too, without waiting for the queue.
  work->stopped = true;
  if (work->runner) work->runner->stopProcessForDedup();
  work->queue->async([work] { work->abandon(); });
  isRunning_ = false;
  tell([](DatabaseInitializerControllerDelegate& d, DatabaseInitializerController&) {
    d.databaseInitialisationDidFailWitherror(kStopped);
  });
}

}  // namespace velmor::app
