/*
 * Turns lists of paths into input files and works out which backup-set items are gone before a
 * run. Both writeFileForEngineWithFileList overloads end in writeList, which vets paths, joins the
 * accepted ones in memory and writes the file with the profile user's rights. A stop flag and a
 * write mutex tie writing to stopping: the flag is tested once before the work and again under the
 * mutex. The missing-item check asks the exclusion rules, so initializeExcludeController has to
 * run before it. The resulting lists sit behind a second mutex, and readers get copies.
 */
#include "daemon/managers/VelmorOperationProcessesFilesCreator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/foundation/DKLocalizedString.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LogLines.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace inputfiles {

// The first two values are compared with operationType, the third with operationDetailedType. The
// two scales are separate, so the shared value 1 means something different in each.
constexpr int kOnlineBackup = 0;
constexpr int kLocalBackup = 1;
constexpr int kNetworkDriveBackup = 1;  // detailed type

// A name such as "Photos.library" has an extension; ".profile", "README" and "notes." have none.
bool hasPathExtension(std::string_view path) {
  // Looks at the last component only, so a dot in a parent folder does not count. "Photos.library"
  // has its dot at 6 with text after it and passes; ".profile" fails on dot > 0; "notes." has its
  // dot at 5 and size 6, so 6 < 6 fails.
  const std::string name = platform::Paths::lastComponent(path);
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

bool recordIsFolder(const platform::PlistValue& record) {
  // Only an "IsFile" entry that reads "0" makes a folder. A record without the entry is treated as
  // a file.
  const platform::PlistValue* isFile = record.find("IsFile");
  return isFile != nullptr && isFile->stringValue() == "0";
}

}  // namespace inputfiles

std::string VelmorOperationProcessesFilesCreator::printablePath(std::string_view path) {
  // Validity is judged for the whole path, not per byte: in valid UTF-8 the bytes from 0x80 up
  // stay readable, while one bad sequence gets all of them escaped. A name holding a line feed,
  // "a", 0x0A, "b", comes out as a\x0Ab and keeps the trace on one line.
  const bool utf8 = LogLines::isValidUtf8(path);
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || (!utf8 && byte >= 0x80)) {
      // Room for the backslash, the x, two hex digits and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string VelmorOperationProcessesFilesCreator::printablePathList(const std::vector<std::string>& paths) {
  std::string out = "(";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += printablePath(paths[i]);
  }
  return out + ")";
}

VelmorOperationProcessesFilesCreator::VelmorOperationProcessesFilesCreator()
    : excludeController_(std::make_shared<VelmorOperationFileExcludeController>()) {}

VelmorOperationProcessesFilesCreator::~VelmorOperationProcessesFilesCreator() = default;

void VelmorOperationProcessesFilesCreator::setExcludeController(
    std::shared_ptr<VelmorOperationFileExcludeController> rules) {
  // A null argument gives a fresh controller, so excludeController_ can be used without a null
  // check elsewhere. The new controller has neither names nor lists from here;
  // initializeExcludeController must run after the swap.
  excludeController_ = rules ? std::move(rules) : std::make_shared<VelmorOperationFileExcludeController>();
}

void VelmorOperationProcessesFilesCreator::stopProcessFileCreation() {
  // Under the write lock: once this returns no list is being written and none will be.
  std::lock_guard lock(writeMutex_);
  // The flag stays up until setShouldStopProcessFilesCreation(false) lowers it; until then
  // writeList returns stopped.
  shouldStop_.store(true);
}

void VelmorOperationProcessesFilesCreator::initializeExcludeController() {
  excludeController_->setUserName(userName_);
  excludeController_->setProfileName(profileName_);
  excludeController_->initializeExcludeDictionary();
}

std::shared_ptr<VelmorOperationDataModel> VelmorOperationProcessesFilesCreator::model() const {
  // Null without a delegate, so callers must test the result before using it.
  return delegate_ ? delegate_->operationData() : nullptr;
}

std::optional<platform::FileIdentity::User> VelmorOperationProcessesFilesCreator::profileUser() const {
  // An identity that was set wins. Otherwise the name is looked up on each call and nothing is
  // cached, so a later setProfileName takes effect at once.
  if (profileUser_) return profileUser_;
  return platform::FileIdentity::User::forName(profileName_);
}

void VelmorOperationProcessesFilesCreator::writeTraceWithString(std::string_view text,
                                                                bool shouldWriteImmediately) {
  const auto operation = model();
  // Without an operation the brackets stay empty, as in "[] text ".
  const std::string line =
      "[" + (operation ? operation->operationNameForTrace() : std::string()) + "] " + std::string(text) + " ";
  if (trace_) {
    trace_(line, shouldWriteImmediately);
  } else {
    DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, shouldWriteImmediately);
  }
}

std::optional<std::string> VelmorOperationProcessesFilesCreator::reasonPathCannotBeListed(
    std::string_view path) {
  // Most paths are absolute and printable ASCII: one look at each byte clears them.
  if (!path.empty() && path.front() == '/' && std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80;
      }))
    return std::nullopt;
  // One path a line, read by the utility as given: a line break would make it name another file.
  if (path.find_first_of("\n\r") != std::string_view::npos) {
    return "Reason : The name holds a line break and cannot be backed up";
  }
  if (path.find('\0') != std::string_view::npos)
    return "Reason : The name holds a NUL character and cannot be backed up";
  if (path.empty() || path.front() != '/') return "Reason : The path is not absolute and cannot be backed up";
  if (!LogLines::isValidUtf8(path)) return "Reason : The name is not valid UTF-8 and cannot be backed up";
  return std::nullopt;
}

VelmorOperationProcessesFilesCreator::ListWrite
VelmorOperationProcessesFilesCreator::writeFileForEngineWithFileList(const std::vector<std::string>& list,
                                                                     std::uint64_t withFileIndex,
                                                                     std::string_view withFileName) {
  return writeList(list, withFileIndex, withFileName, nullptr);
}

VelmorOperationProcessesFilesCreator::ListWrite
VelmorOperationProcessesFilesCreator::writeFileForEngineWithFileList(const std::vector<std::string>& list,
                                                                     std::uint64_t withFileIndex,
                                                                     std::string_view withFileName,
                                                                     const ListFrame& frame) {
  return writeList(list, withFileIndex, withFileName, &frame);
}

VelmorOperationProcessesFilesCreator::ListWrite VelmorOperationProcessesFilesCreator::writeList(
    const std::vector<std::string>& list, std::uint64_t withFileIndex, std::string_view withFileName,
    const ListFrame* frame) {
  if (shouldStop_.load()) return ListWrite::stopped;
  std::string text;
  std::size_t bytes = 0;
  // One extra byte per path covers the separators, so joining does not reallocate. Refused paths
  // and frame lines are not allowed for; the sum is a reservation, not a limit.
  for (const std::string& path : list) bytes += path.size() + 1;
  text.reserve(bytes);
  std::uint64_t count = 0;
  for (const std::string& path : list) {
    if (const auto reason = reasonPathCannotBeListed(path)) {
      writeTraceWithString("Left out of the input file: " + printablePath(path) + " " + *reason, true);
      if (delegate_) delegate_->didRefuseFileForInputList(InputListRefusal{path, *reason});
      continue;
    }
    // The separator goes before each accepted path except the first, and refused paths do not
    // advance count. With the first of three paths refused, the text is the second, a line feed
    // and the third, with no blank line.
    if (count++ > 0) text += '\n';
    text += path;
  }
  if (count == 0) return ListWrite::nothingToWrite;

  const std::string name = std::string(withFileName) + "_" + std::to_string(withFileIndex);
  const std::string path = pathForOperationFolder_ + "/" + name;
  std::string failure;
  if (frame) {
    const auto breaksLines = [](std::string_view line) {
      // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
      // view would end before it.
      return line.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
    };
    if (breaksLines(frame->firstLine) || (frame->lastLine && breaksLines(*frame->lastLine)))
      failure = "a line around its paths holds a line break";
    text = frame->firstLine + "\n" + text;
    if (frame->lastLine) text += "\n" + *frame->lastLine;
  }
  // A bad frame line has already set failure, so the write is skipped and control goes straight to
  // the failure report below.
  if (failure.empty()) {
    std::lock_guard lock(writeMutex_);
    // Tested again because a stop may have come while the text was being built. Under the mutex
    // the answer holds until the write is over.
    if (shouldStop_.load()) return ListWrite::stopped;
    totalFilesWriteIntoInputFile_.fetch_add(count);
    // The trace writer, and the delegate when asked for its operation, run here with writeMutex_
    // held. Neither may call stopProcessFileCreation, which would wait on the same non-recursive
    // mutex.
    writeTraceWithString(
        platform::format("%@_%llu number of inputFile %lu", std::string(withFileName), withFileIndex, count),
        true);
    const auto user = profileUser();
    if (!user) {
      failure = "the profile's user is unknown";
    } else {
      // As the user: the work folder is theirs, so a link planted in it leads nowhere they could not write.
      // Not synced: the folder is made anew for every run, so a list is worth nothing after a crash, and a
      // sync per list would cost more than the whole walk.
      ProfileIdentityScope scope(user);
      const platform::SecureFile::Status status =
          scope.permitted() ? platform::SecureFile::writeAtomically(
                                  path, text, 0600, platform::SecureFile::Owner{user->uid, user->gid},
                                  platform::SecureFile::Sync::unsynced)
                            : platform::SecureFile::Status{scope.error()};
      if (!status.ok()) failure = status.message();
    }
    // Raised before the mutex is released, so a writer waiting for it sees the flag and cannot
    // start another list after the failure.
    if (!failure.empty()) shouldStop_.store(true);
  }
  if (!failure.empty()) {
    // Needed for the frame failure, which never entered the locked block. The delegate is told
    // after the mutex is released, so its handler may call stopProcessFileCreation.
    shouldStop_.store(true);
    writeTraceWithString(
        platform::format("Error occured while creating file list: %@ error:%@", path, failure), true);
    if (delegate_) delegate_->didFailToWriteInputFile(path, failure);
    return ListWrite::failed;
  }
  if (delegate_) {
    delegate_->didCreateFileWithIndex(withFileIndex,
                                      CumulativeStatistics{totalFilesConsidered(), totalFileSizeConsidered()},
                                      std::string(withFileName));
  }
  return ListWrite::written;
}

bool VelmorOperationProcessesFilesCreator::existsForProfileUser(const std::string& path) const {
  const auto user = profileUser();
  if (!user) return true;  // cannot tell: never call it missing
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return true;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // Only "no such entry" and "a parent is not a folder" prove absence; a refused access or an I/O
  // error counts as existing. errno is read before the scope's destructor runs, so restoring the
  // identity cannot change the answer.
  return !(errno == ENOENT || errno == ENOTDIR);
}

std::optional<platform::PlistDict> VelmorOperationProcessesFilesCreator::readBackupsetSizes() const {
  const auto home = platform::Paths::homeDirectoryForUser(profileName_);
  if (!home) return std::nullopt;
  const std::string path = platform::format(DKLocalizedString(kDedupBackupsetSizeKey), *home, userName_);
  // The path is built from a resource text, so a result that is not absolute is rejected instead
  // of being read relative to the working directory.
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto user = profileUser();
  if (!user) return std::nullopt;
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return std::nullopt;
  const platform::PlistFile file = platform::PropertyList::load(path);
  if (!file.value || !file.value->isDict()) return std::nullopt;
  return *file.value->asDict();
}

void VelmorOperationProcessesFilesCreator::setExtraDataFlag(const std::string& key) {
  if (delegate_) delegate_->updateOperationExtraDataWithKey(key);
}

void VelmorOperationProcessesFilesCreator::checkForMissingBackupsetContent() {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  bool excludedMissing = false;
  const auto operation = model();
  // With no operation both values are -1, neither branch below runs, and the lists end up empty.
  const int type = operation ? operation->operationType() : -1;
  const int detailedType = operation ? operation->operationDetailedType() : -1;
  const auto missingItem = [&](const std::string& path) {
    // Existence is tested first because isPathExcluded counts its "excluded" answers; asking only
    // about missing items keeps present ones out of that count. A missing item that is excluded
    // goes into neither list and only raises the flag.
    if (existsForProfileUser(path)) return false;
    if (excludeController_->isPathExcluded(path)) {
      excludedMissing = true;
      return false;
    }
    return true;
  };

  // Type 0 with detailed type 1 fails this test and takes the second branch, which reads the
  // operation set instead of the recorded sizes.
  if (type == inputfiles::kOnlineBackup && detailedType != inputfiles::kNetworkDriveBackup) {
    if (const auto sizes = readBackupsetSizes()) {
      for (const auto& [path, record] : *sizes) {
        if (missingItem(path)) (inputfiles::recordIsFolder(record) ? folders : files).push_back(path);
      }
    }
  } else if (type == inputfiles::kLocalBackup || detailedType == inputfiles::kNetworkDriveBackup) {
    for (const std::string& path : operationSet_) {
      // The item is gone, so its kind cannot be read from disk and the name has to decide: with an
      // extension it is listed as a file, otherwise as a folder.
      if (missingItem(path)) (inputfiles::hasPathExtension(path) ? files : folders).push_back(path);
    }
  }

  if (excludedMissing) setExtraDataFlag(VelmorOperationDataModel::kExcludeDuringEnumeration);
  if (!folders.empty()) {
    writeTraceWithString(
        "Backupset content missing before starting creating engine files, folder missing content " +
            printablePathList(folders) + ", missing file contents " + printablePathList(files),
        true);
    setExtraDataFlag(VelmorOperationDataModel::kMissingBackupsetContent);
  }
  // Taken only for the swap, so readers do not wait for the disk checks above. Both lists are
  // replaced together, even by empty ones, so nothing remains from an earlier check.
  std::lock_guard lock(missingMutex_);
  missingFileBackupsetContent_ = std::move(files);
  missingFolderBackupsetContent_ = std::move(folders);
}

void VelmorOperationProcessesFilesCreator::removeMissingFile(std::string_view path) {
  std::lock_guard lock(missingMutex_);
  // Removes every entry equal to the path and does nothing when there is none.
  std::erase(missingFileBackupsetContent_, path);
}

void VelmorOperationProcessesFilesCreator::setMissingSyncFileBackupsetContentDetails(
    std::vector<nlohmann::json> details) {
  std::lock_guard lock(missingMutex_);
  missingSyncFileBackupsetContentDetails_ = std::move(details);
}

std::vector<std::string> VelmorOperationProcessesFilesCreator::missingFileBackupsetContent() const {
  // The copy is made while the lock is held, so a caller can walk it while another thread replaces
  // the list.
  std::lock_guard lock(missingMutex_);
  return missingFileBackupsetContent_;
}

std::vector<std::string> VelmorOperationProcessesFilesCreator::missingFolderBackupsetContent() const {
  std::lock_guard lock(missingMutex_);
  return missingFolderBackupsetContent_;
}

std::vector<nlohmann::json> VelmorOperationProcessesFilesCreator::missingSyncFileBackupsetContentDetails()
    const {
  std::lock_guard lock(missingMutex_);
  return missingSyncFileBackupsetContentDetails_;
}

}  // namespace velmor::daemon
