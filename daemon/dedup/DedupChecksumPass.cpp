/*
 * Computes checksums for the account's files with an external utility and stores them in the file
 * database. startCheckSumCalculation admits one pass at a time through status_ and runs it on a
 * thread of its own. runPass pages paths out of the database, also while a walk is still adding
 * them, and hands them in lists to the utility. Its output is either stored directly or first sent
 * through a second run that checks it against the server. mutex_ guards the thread, the two
 * runners, the server root and the device id; it is not held while a utility runs, so stop can end
 * one.
 */
#include "daemon/dedup/DedupChecksumPass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/DedupChecksumData.h"
#include "common/db/DataBaseController.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

// Keeps empty lines: "a", a line feed, "b" and a final line feed give "a", "b" and "". An empty
// text gives one empty line, so callers must skip lines that are too short.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    lines.emplace_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Puts a line feed between lines and none after the last, so the list does not end in an empty
// entry.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The last character always stays: "0042" gives "42", "000" gives "0", and an empty text stays
// empty.
std::string withoutLeadingZeros(std::string_view text) {
  std::size_t at = 0;
  while (at + 1 < text.size() && text[at] == '0') ++at;
  return std::string(text.substr(at));
}

// A plain profile name can be one folder of a path.
bool isPlainFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

DedupChecksumPass::DedupChecksumPass(DedupFileEnumeration& owner) : owner_(owner) {}

DedupChecksumPass::~DedupChecksumPass() {
  // stop comes first because the thread may be waiting for a utility; join alone would last as
  // long as that run.
  stop();
  join();
}

std::string DedupChecksumPass::temporaryFolder() const {
  const std::string root = DKLocalizedString("RootUserFolder");
  // A lookup that gives back its own key means the text is missing. The empty result tells callers
  // there is no folder, which matters because cleanup removes whatever path this returns: a
  // profile named ".." would otherwise lead out of "CheckSum".
  if (root.empty() || root == "RootUserFolder" || !isPlainFolderName(owner_.profileName())) return {};
  return platform::Paths::standardize(platform::format(root, owner_.userName())) + "/CheckSum/" +
         owner_.profileName() + "/";
}

bool DedupChecksumPass::prepareFolder() {
  const std::string folder = temporaryFolder();
  if (folder.empty()) return false;
  const std::string root = platform::Paths::standardize(platform::format(DKLocalizedString("RootUserFolder"),
                                                                         owner_.userName()));
  std::error_code error;
  std::filesystem::create_directories(root, error);
  // The account's folder is root's; the checksum folder below it only passes through, and the profile's
  // own folder is that user's, because the utility runs as the user and writes its results there.
  if (!platform::SecureFile::createFolderInFolder(root, "CheckSum", 0711).ok()) return false;
  std::optional<platform::SecureFile::Owner> owner;
  if (const auto& user = owner_.profileUser()) owner = platform::SecureFile::Owner{user->uid, user->gid};
  return platform::SecureFile::createFolderInFolder(root + "/CheckSum", owner_.profileName(), 0700, owner).ok();
}

std::optional<std::string> DedupChecksumPass::readListFile(const std::string& path) const {
  // The scope takes on the profile user's identity for the read, as the file lies in a folder that
  // belongs to that user. When the identity cannot be taken, nothing is read and the result is
  // nullopt, not an empty text.
  ProfileIdentityScope scope(owner_.profileUser());
  if (!scope.permitted()) return std::nullopt;
  return platform::SecureFile::readAll(path, platform::SecureFile::kListFileBytes);
}

bool DedupChecksumPass::startCheckSumCalculation() {
  // The exchange lets exactly one of several callers move the status to running; the others get
  // false. A failed exchange reloads the expected value, so the check for a running pass is
  // repeated each time round.
  int expected = status_.load();
  do {
    if (expected == kRunning) return false;
  } while (!status_.compare_exchange_weak(expected, kRunning));
  // The previous pass has finished (its status said so as its last step); its thread is joined outside
  // the lock, which that thread's last steps take.
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    previous.swap(thread_);
  }
  if (previous.joinable()) {
    // The last step of a pass can lead back here on the pass's own thread, after the status is
    // already finished. A thread cannot join itself, so it is detached and ends on its own.
    if (previous.get_id() == std::this_thread::get_id())
      previous.detach();
    else
      previous.join();
  }
  std::thread next([this] {
    // An exception that left the thread function would end the whole process, so it is traced and
    // the status set to finished, which lets a later pass start.
    try {
      runPass();
    } catch (const std::exception& error) {
      owner_.trace(platform::format("Checksum pass exception : %@", std::string(error.what())));
      status_.store(kFinished);
    }
  });
  std::lock_guard lock(mutex_);
  thread_ = std::move(next);
  return true;
}

void DedupChecksumPass::cdpCheckSumCalculation(bool fromTimer) {
  // Merges of changes set the flag tested here, so without a merge since it was last cleared there
  // is nothing new to calculate.
  if (status_.load() == kRunning || !owner_.cdp().shouldStartChecksumCalculationAfterCDP()) return;
  if (fromTimer)
    owner_.trace(platform::format("Perform Checksum Calculation from 3 mins timer For CDP Files for user: %@\n",
                                  owner_.userName()));
  // Both flags are set before the start because the new thread reads them. With the second one
  // false, results are stored straight from the first utility run, without the check against the
  // server.
  isBackupInitiatedChecksum_.store(true);
  shouldCalculateMDTChecksum_.store(false);
  startCheckSumCalculation();
}

// The lock keeps cleanup from releasing a runner between the test and the call that ends it.
void DedupChecksumPass::stop() {
  std::lock_guard lock(mutex_);
  if (checksumRunner_ && checksumRunner_->isRunning()) {
    owner_.trace("Stopping File calculation Utility from cleanup");
    checksumRunner_->terminate();
  }
  if (checkRunner_ && checkRunner_->isRunning()) {
    owner_.trace("Stopping Backup status sync Utility from cleanup");
    checkRunner_->terminate();
  }
}

// The thread is taken out under the lock but joined outside it, since its own cleanup needs that
// lock. The swap also means that of two callers only one gets a thread to join.
void DedupChecksumPass::join() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    thread.swap(thread_);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

std::optional<std::string> DedupChecksumPass::inputLine(const std::string& path, std::int64_t nowSeconds) {
  // A line feed would plant a second path in the utility's list.
  if (path.empty() || path.find('\n') != std::string::npos || path.find('\r') != std::string::npos)
    return std::nullopt;
  struct stat st {};
  // A file that cannot be looked up still gets a line, with the current time and size 0: at
  // 1700000000 the path "/a/b" gives "/a/b:1700000000$0". A file of 42 bytes changed at that time
  // gives "/a/b:1700000000$42".
  if (::stat(path.c_str(), &st) != 0) return platform::format("%@:%lld$0", path, nowSeconds);
  return platform::format("%@:%lld$%lld", path, static_cast<std::int64_t>(st.st_mtime),
                          static_cast<std::int64_t>(st.st_size));
}

std::vector<ChecksumResultRecord> DedupChecksumPass::parseCheckSumOutputText(std::string_view text) {
  std::vector<ChecksumResultRecord> records;
  for (const auto& line : splitLines(text)) {
    // The last colon ends the path, so colons inside a name survive. The line
    // "/a/b:c:9f$1700000000$0042$1$2$3" gives the name "/a/b:c", the checksum "9f", the size "42"
    // and the ids "1", "2" and "3".
    const std::size_t colon = line.rfind(':');
    if (line.empty() || colon == std::string::npos || colon == 0) continue;
    std::vector<std::string_view> fields;
    const std::string_view rest = std::string_view(line).substr(colon + 1);
    std::size_t start = 0;
    while (true) {
      const std::size_t dollar = rest.find('$', start);
      fields.push_back(rest.substr(start, dollar == std::string_view::npos ? std::string_view::npos : dollar - start));
      if (dollar == std::string_view::npos) break;
      start = dollar + 1;
    }
    // Fewer than six fields is an incomplete line and is skipped; fields beyond the sixth are
    // ignored.
    if (fields.size() < 6) continue;
    ChecksumResultRecord record;
    record.fileName = line.substr(0, colon);
    record.checksumValue = std::string(fields[0]);
    record.fileLmd = DKUtility::convertDateFormatToGMT(fields[1]);
    record.fileSize = withoutLeadingZeros(fields[2]);
    record.fileSeekId = std::string(fields[3]);
    record.folderSeekId = std::string(fields[4]);
    record.fullPathSeekId = std::string(fields[5]);
    record.backupStatus = 1;
    records.push_back(std::move(record));
  }
  return records;
}

void DedupChecksumPass::updateServerRoot() {
  const std::string format = DKLocalizedString("DeviceInfoPath");
  if (format.empty() || format == "DeviceInfoPath") return;
  const auto info = platform::PropertyList::readDictionary(platform::format(format, owner_.userName()));
  if (!info) return;
  std::lock_guard lock(mutex_);
  // A key missing from the file leaves the value already held, as does a file that cannot be read.
  if (auto it = info->find("server_root"); it != info->end()) serverRoot_ = it->second.stringValue();
  if (auto it = info->find("device_id"); it != info->end()) deviceId_ = it->second.stringValue();
}

void DedupChecksumPass::runPass() {
  storedCount_.store(0);
  runCounter_ = 0;
  updateServerRoot();
  prepareFolder();

  std::int64_t offset = 0;
  std::vector<std::string> pending;
  while (!owner_.stopEnum()) {
    auto db = owner_.fileDatabase();
    if (!db) break;
    // Generation and walk state are read before the query on purpose. An insert or walk end that
    // falls between the query and the wait then shows as a change, and the query is repeated; read
    // afterwards, it could be missed.
    const std::uint64_t generation = owner_.insertGeneration();
    const bool walking = owner_.isEnumerationProgress();
    const FilePathPage page = db->checksums().fetchFilesFromDBForCheckSumCalculationWithOffSet(
        offset, owner_.profileName(), owner_.databaseBackupType(), isCalForCDP_.load());
    if (page.paths.empty() || !page.lastRowId) {
      // During a walk an empty page means only that no more rows are there yet. The offset is
      // kept, so the next query goes on where this one stopped.
      if (walking) {
        owner_.waitForInsertOrWalkEnd(generation);
        continue;
      }
      invokeCheckSumCalculationCommand(std::move(pending));
      // A vector that was moved from has unspecified content, so it is cleared before it is filled
      // again.
      pending.clear();
      break;
    }
    // The offset moves past the whole page, so a path left out below is not fetched again in this
    // pass.
    offset = *page.lastRowId;
    {
      const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  owner_.options().clock->systemNow().time_since_epoch())
                                  .count();
      // Read as the profile's user, as the walk was.
      ProfileIdentityScope scope(owner_.profileUser());
      for (const auto& path : page.paths) {
        if (!scope.permitted()) break;
        if (auto line = inputLine(path, nowSeconds))
          pending.push_back(std::move(*line));
        else
          owner_.trace(platform::format("Left out of the checksum list, its name holds a line break: %@",
                                        platform::Paths::lastComponent(path)));
      }
    }
    // While the walk runs, lines collect until a full list is worth a run of the utility; once it
    // has ended, each page's lines go out without waiting for more.
    if (pending.size() >= kRunLimit || (!pending.empty() && !owner_.isEnumerationProgress())) {
      invokeCheckSumCalculationCommand(std::move(pending));
      pending.clear();
    }
  }

  if (owner_.stopEnum()) {
    isCalForCDP_.store(false);
    return;
  }
  isBackupInitiatedChecksum_.store(false);
  if (storedCount_.load() > 0)
    owner_.trace(platform::format("CHECKSUM UPDATED in dkfile for user: %@ profile : %@ count : %ld ",
                                  owner_.userName(), owner_.profileName(), storedCount_.load()));
  cleanup();
  // Finished only once the folder is gone and the runners released, so a next pass starts clean.
  status_.store(kFinished);
  // This runs on the pass's thread after the status is finished, so the work it sets off may
  // itself start the next pass.
  if (owner_.mayMergeAfterWork() && !owner_.isEnumerationProgress())
    owner_.performCDPOperationOnBackupOrEnumerationCompletion();
}

void DedupChecksumPass::cleanup() {
  // An empty folder name means none could be built, and then nothing is removed.
  if (const std::string folder = temporaryFolder(); !folder.empty()) platform::SecureFile::remove(folder);
  isBackupInitiatedChecksum_.store(false);
  {
    std::lock_guard lock(mutex_);
    serverRoot_.clear();
    deviceId_.clear();
    checksumRunner_.reset();
    checkRunner_.reset();
  }
  isCalForCDP_.store(false);
}

bool DedupChecksumPass::invokeCheckSumCalculationCommand(std::vector<std::string> lines) {
  // Nothing to do and a stop both count as success; false is kept for a run that could not be made
  // or failed.
  if (lines.empty() || owner_.stopEnum()) return true;
  if (owner_.isDedupStatusOff()) {
    owner_.stopEnumeration();
    owner_.send({{"type", "refreshView"}, {"data", {{"UserName", owner_.userName()}}}});
    return false;
  }
  const auto proxy = ProxyController::initWithProxyDetailsFilePath(DKLocalizedString("ProxySetting"));

  std::vector<std::string> kept;
  // A list over the limit is split: the first kSplitFirst lines run now and the rest is kept for a
  // further call of this method. The set drops lines from the rest that are already in the first
  // part, so they are not calculated twice.
  if (lines.size() > kRunLimit) {
    owner_.trace("Processign 4k records for checksum");
    const std::unordered_set<std::string> first(lines.begin(), lines.begin() + kSplitFirst);
    for (std::size_t i = kSplitFirst; i < lines.size(); ++i)
      if (!first.count(lines[i])) kept.push_back(std::move(lines[i]));
    lines.resize(kSplitFirst);
  }

  // Done again for every run, so a folder that vanished since the pass began is made anew.
  if (!prepareFolder()) {
    owner_.trace(platform::format("Cannot make the checksum folder %@", temporaryFolder()));
    return false;
  }
  const std::string folder = temporaryFolder();
  const std::string counter = std::to_string(runCounter_);
  const std::string input = folder + "input_" + counter + ".txt";
  const std::string output = folder + "OutData_" + counter + ".txt";
  const std::string errorFile = folder + "ErrorData_" + counter + ".txt";
  const auto& user = owner_.profileUser();
  std::optional<platform::SecureFile::Owner> fileOwner;
  if (user) fileOwner = platform::SecureFile::Owner{user->uid, user->gid};
  // runCounter_ advances only in the check against the server, so without that check the runs of a
  // pass share the same file names. An old output left in place could be taken for the result of a
  // run that wrote none.
  platform::SecureFile::remove(output);
  platform::SecureFile::remove(errorFile);
  if (!platform::SecureFile::writeAtomically(input, joinLines(lines), 0600, fileOwner).ok()) {
    owner_.trace(platform::format("Cannot write the checksum list %@", input));
    return false;
  }

  std::string serverRoot;
  auto runner = std::make_shared<VDCommandExcecuter>();
  {
    std::lock_guard lock(mutex_);
    serverRoot = serverRoot_;
    // The runner is published before it starts, so that stop can find it; the server root is
    // copied under the same lock and used after it.
    checksumRunner_ = runner;
  }
  const std::string executable =
      DKLocalizedString(owner_.isDedupServer() ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
  runner->setCommandString(executable);
  runner->setCommandArguments({"--create-chk", "--no-checksum", "--no-stat", "--server-root=" + serverRoot,
                               "--files-from=" + input, "--o=" + output, "--e=" + errorFile,
                               proxy.proxyArgument(), "--xml-output"});
  runner->setEnvironment(proxy.proxyEnvironmentFor(owner_.profileName()));
  // The utility reads the user's files with that user's rights only.
  if (user && user->uid != ::geteuid()) runner->setUser(owner_.profileName());
  runner->shouldShowprogress(false);
  // A stop that came while the runner was being set up found nothing running to end, so the flag
  // is asked once more before the start.
  if (owner_.stopEnum()) return false;
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto result = runner->excecute(error, pid);

  if (const auto text = readListFile(errorFile); text && !text->empty())
    owner_.trace(platform::format("CheckSum Calculation Error From CLU = %@\n", *text));
  if (!result || error) {
    owner_.trace(platform::format("CheckSum Calculation Error From VDCommandExecutor = %@",
                                  error.value_or("the utility did not start")));
    return false;
  }
  platform::SecureFile::remove(input);
  platform::SecureFile::remove(errorFile);
  createMDTCheckforNonDedupUser(output);
  if (!kept.empty() && !owner_.stopEnum()) {
    owner_.trace(platform::format("Create checksum for pending files %lu", static_cast<std::uint64_t>(kept.size())));
    // The kept lines go through the same steps and are split again if they are still over the
    // limit, so the list shrinks with each call.
    return invokeCheckSumCalculationCommand(std::move(kept));
  }
  return true;
}

void DedupChecksumPass::createMDTCheckforNonDedupUser(const std::string& outputFile) {
  if (owner_.stopEnum()) return;
  // Without the check against the server, the records of the first run are final and go straight
  // to the database.
  if (!shouldCalculateMDTChecksum_.load()) {
    parseCheckSumOutput(outputFile);
    return;
  }
  owner_.trace("createMDTCheckforNonDedupUser");
  const auto input = readListFile(outputFile);
  if (!input || input->empty()) {
    owner_.trace("Input for mdt empty");
    return;
  }
  const auto proxy = ProxyController::initWithProxyDetailsFilePath(DKLocalizedString("ProxySetting"));
  const std::string folder = temporaryFolder();
  const std::string counter = std::to_string(runCounter_++);
  const std::string checkOutput = folder + "mdtCheck_OutData_" + counter + ".txt";
  const std::string checkError = folder + "mdtCheck_ErrorData_" + counter + ".txt";
  platform::SecureFile::remove(checkOutput);
  platform::SecureFile::remove(checkError);

  // The account's secrets reach the utility only as 0600 files in a folder of their own.
  const auto& user = owner_.profileUser();
  std::optional<platform::SecureFile::Owner> fileOwner;
  if (user) fileOwner = platform::SecureFile::Owner{user->uid, user->gid};
  UtilitySecretFiles secrets(folder, fileOwner);
  std::string secretError;
  const auto passwordFile = secrets.write("password", owner_.encodedPassword(), secretError);
  const auto keyFile = secrets.write("pvtkey", owner_.encodedPrivateKey(), secretError);
  // When the account's files cannot be written the check is given up, but the checksums already
  // calculated are still stored, with backup status 1.
  if (!passwordFile || !keyFile) {
    owner_.trace(platform::format("Create MDT Check failed: %@", secretError));
    parseCheckSumOutput(outputFile);
    return;
  }
  std::string deviceId;
  {
    std::lock_guard lock(mutex_);
    deviceId = deviceId_;
  }
  auto runner = std::make_shared<VDCommandExcecuter>();
  {
    std::lock_guard lock(mutex_);
    // Kept apart from the runner of the first step, so that stop can test and end each one.
    checkRunner_ = runner;
  }
  runner->setCommandString(
      DKLocalizedString(owner_.isDedupServer() ? "ExecuterPathDedupZTS" : "ExecuterPathZTS"));
  runner->setCommandArguments({"--encode", "--xml-output", "--port=" + owner_.port(), "--mdt-check",
                               "--device-id=" + deviceId, "--files-from=" + outputFile, "--o=" + checkOutput,
                               "--e=" + checkError, proxy.proxyArgument(), owner_.userAtServer(),
                               "--password-file=" + *passwordFile, "--pvt-key=" + *keyFile});
  runner->setEnvironment(proxy.proxyEnvironmentFor(owner_.profileName()));
  if (user && user->uid != ::geteuid()) runner->setUser(owner_.profileName());
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto result = runner->excecute(error, pid);
  if (!result || error) {
    ++retryCounter_;
    owner_.trace(platform::format("Create MDT Check failed with VDCommandExecutor ERROR: %@", error.value_or("")));
    parseCheckSumOutput(outputFile);
    owner_.trace(platform::format("Create MDT Check Exceeded 2 attempts with VDCommandExecutor ERROR: %@",
                                  error.value_or("")));
  } else {
    parseMDTErrorForNondedupUser(checkError);
    // The counter is 0 here only if the error file was read and found empty. In any other case, or
    // when the answer is unusable, the records of the first run are stored, so the checksums are
    // kept even though the server's view is unknown.
    if (retryCounter_.load() != 0 || !parseMDTResponseForNondedupUser(checkOutput)) parseCheckSumOutput(outputFile);
  }
  platform::SecureFile::remove(outputFile);
  platform::SecureFile::remove(checkOutput);
  platform::SecureFile::remove(checkError);
}

void DedupChecksumPass::storeRecords(const std::vector<ChecksumResultRecord>& records) {
  auto db = owner_.fileDatabase();
  // An empty list is traced as a failed update too, and adds nothing to the count that runPass
  // reports at the end.
  if (records.empty() || !db ||
      !db->checksums().updateChecksumConsideredAndBackupstatusInDkfile(records, owner_.profileName(),
                                                                       owner_.databaseBackupType())) {
    owner_.trace(platform::format("Checksum update failed for user: %@ \n", owner_.userName()));
    return;
  }
  storedCount_ += static_cast<std::int64_t>(records.size());
}

void DedupChecksumPass::parseCheckSumOutput(const std::string& outputFile) {
  retryCounter_.store(0);
  if (outputFile.empty()) return;
  const auto text = readListFile(outputFile);
  if (!text || text->empty()) return;
  auto records = parseCheckSumOutputText(*text);
  // Asked again after parsing, so that a stop in the meantime leaves the database untouched.
  if (owner_.stopEnum()) return;
  storeRecords(records);
}

bool DedupChecksumPass::parseMDTResponseForNondedupUser(const std::string& outputFile) {
  const auto text = readListFile(outputFile);
  // False tells the caller to store the records of the first run instead, so it must be returned
  // before anything of this answer is stored.
  if (!text || text->empty()) return false;
  if (text->find("Unable to fetch the records") != std::string::npos) {
    owner_.trace("CreteMDT Failed : Unable to fetch the records(Server DB corruption case)");
    return false;
  }
  std::vector<ChecksumResultRecord> records;
  std::vector<std::string> synced;
  for (const auto& line : splitLines(*text)) {
    if (owner_.stopEnum()) break;
    if (line.size() < kMinimumCheckLine) continue;
    DedupChecksumData data;
    if (DKSYNCParser::ParseLineStr(line, data, 0) != DKSYNCParser::kParsed) continue;
    // A record needs all of these fields; a line that lacks one is skipped and the rest of the
    // answer is still used.
    if (data.fname().empty() || data.fileSize().empty() || data.checksum().empty() || data.fileSeekID().empty() ||
        data.folderSeekID().empty() || data.fullPathSeekID().empty() || data.status().empty())
      continue;
    ChecksumResultRecord record;
    record.fileName = data.fname();
    record.checksumValue = data.checksum();
    record.fileLmd = DKUtility::convertDateFormatToGMT(data.mdt());
    record.fileSize = withoutLeadingZeros(data.fileSize());
    record.fileSeekId = data.fileSeekID();
    record.folderSeekId = data.folderSeekID();
    record.fullPathSeekId = data.fullPathSeekID();
    // "SUCCESS" gives backup status 0 and puts the path on the list for the cleanup table;
    // "FAILURE" gives 1, the same status the first run's records get. Lines with another status
    // are left out of both.
    if (data.status() == "SUCCESS") {
      record.backupStatus = 0;
      synced.push_back(data.fname());
    } else if (data.status() == "FAILURE") {
      record.backupStatus = 1;
    } else {
      continue;
    }
    records.push_back(std::move(record));
  }
  storeRecords(records);
  if (auto db = owner_.fileDatabase(); db && !synced.empty())
    db->cleanup().updateCleanupTableWithFilePaths(synced, owner_.profileName(), owner_.databaseBackupType());
  return true;
}

void DedupChecksumPass::parseMDTErrorForNondedupUser(const std::string& errorFile) {
  const auto text = readListFile(errorFile);
  // An empty error file means the run reported no error. A file that could not be read is not the
  // same: it goes on below as a failure with an empty message.
  if (text && text->empty()) {
    retryCounter_.store(0);
    return;
  }
  const std::string message = text.value_or("");
  owner_.trace(platform::format("Create MDT Check Failed with CLU ERROR: %@ ", message));
  ++retryCounter_;
  // The exchange comes second in the condition, so the flag is set only when the text was really
  // found, and the message goes out once however many runs fail this way.
  if (message.find("encryption verification failed") != std::string::npos &&
      !isIncorrectEncryptionMessageSent_.exchange(true))
    owner_.send({{"type", "IncorrectEncryptionKey"}});
  if (message.find("Invalid device id") != std::string::npos ||
      message.find("failed to get the device information") != std::string::npos) {
    if (!isInvalidDeviceIdMessageSent_.exchange(true)) owner_.send({{"type", "InvalidDeviceId"}});
    // The server did not accept the device id, so the stored details are read again for the runs
    // that follow.
    updateServerRoot();
  }
  // Goes straight past the limit of 3 tested below, whatever the count was, so this error is
  // traced as exceeded at its first occurrence.
  if (message.find("Unable to fetch the records") != std::string::npos) retryCounter_.store(4);
  if (retryCounter_.load() >= 3)
    owner_.trace(platform::format("Create MDT Check Exceeded 2 attempts with ERROR: %@", message));
}

}  // namespace velmor::daemon
