#include "app/remote/ZTSListingController.h"

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/ZTSFileListHandler.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/User.h"

namespace velmor::app {

std::shared_ptr<ZTSListingController> ZTSListingController::create() {
  return std::shared_ptr<ZTSListingController>(new ZTSListingController());
}

// The runner member kills a child that still runs.
ZTSListingController::~ZTSListingController() = default;

std::optional<std::vector<std::string>> ZTSListingController::listingArguments(const UtilityArguments& b) const {
  const User& user = User::sharedUser();
  const auto delegate = mDelegateObj_.lock();
  const ListingScreen screen = delegate ? delegate->listingScreen() : ListingScreen::other;
  const std::string folder = "/" + mRootPath_;
  if (isSnapShotClicked_) {
    const std::string end = DKUtility::convertDateFormatToUnix(endDateOfSnapShot_).value_or("");
    return std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--snap-shot2",
                                    "--snapshot-sdate=0", "--snapshot-edate=" + end, b.proxy(), b.port(),
                                    b.pwd(), b.key(), UtilityArguments::dev(deviceId_), b.target(folder)};
  }
  if (DKUtility::isDedupServer() && screen == ListingScreen::restoreBrowser) {
    if (deviceId_.empty()) return std::nullopt;
    return std::vector<std::string>{"--xml-output", "--auth-list", "--encode", b.port(),
                                    UtilityArguments::dev(deviceId_), b.pwd(), b.key(), b.target(folder)};
  }
  if (DKUtility::isDedupServer() && screen == ListingScreen::treeTrash)
    return std::vector<std::string>{"--xml-output", "--auth-list", "--encode", b.port(), "--trash",
                                    UtilityArguments::dev(deviceId_), b.pwd(), b.key(), b.target(folder + "/")};
  if (user.isNewDBZTSUser() && screen == ListingScreen::treeTrash)
    return std::vector<std::string>{"--xml-output", "--auth-list", "--encode", b.port(), "--trash",
                                    b.pwd(), b.key(), b.target(folder + "/")};
  return std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--auth-list2", b.proxy(),
                                  b.port(), b.pwd(), b.key(), b.target(folder)};
}

DeviceDatabaseQuery::Arguments ZTSListingController::deviceListingRequest() const {
  const auto delegate = mDelegateObj_.lock();
  const std::string shown = delegate ? delegate->mRestoreDeviceId() : std::string();
  std::string root = mRootPath_;
  if (DKUtility::isDedupServer() && !root.empty()) {
    const auto slash = root.find('/');
    const std::string first = root.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : root.substr(slash + 1);
    if (first == shown)
      root = rest.empty() ? shown : shown + "/" + rest;
    else
      root = shown + "/" + root;
  }
  return {{"RootPath", root},
          {"LDBFolderPath", DeviceDatabaseQuery::deviceDatabaseFolder(deviceId_)},
          {"UserName", DeviceDatabaseQuery::databaseUserName()}};
}

void ZTSListingController::startListing(bool isDeviceListing) {
  if (isDeviceListing) {
    mFileList_.clear();
    fileListDbQuery_ = DeviceDatabaseQuery::forDevice(deviceId_);
    fileListDbQuery_->setDelegate(weak_from_this());
    fileListDbQuery_->fetchChildrenForPath(deviceListingRequest());
    if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidStart(*this);
    return;
  }
  mFileList_.clear();
  cancelled_ = false;
  isRunning_ = true;
  const std::weak_ptr<ZTSListingController> self = weak_from_this();
  if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidStart(*this);
  if (self.expired() || !isRunning_) return;

  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) return fail(error);
  const auto arguments = listingArguments(*blocks_);
  if (!arguments) {
    UtilityOutput::trace("====bypass , no device id================== ======================");
    return fail(kNoDeviceInformation);
  }
  mCommandExe_.setCommandString(mVDSExecutorPath_);
  mCommandExe_.setCommandArguments(*arguments);
  mCommandExe_.setEnvironment(blocks_->environment());
  mCommandExe_.setDelegate(weak_from_this());
  if (!mCommandExe_.performAsynchronousExecutionFor(ExecuterType::listing, std::nullopt))
    return fail(mCommandExe_.startError());
}

void ZTSListingController::cancelListing() {
  if (!isRunning_) return;
  cancelled_ = true;
  mCommandExe_.stopProcess();
}

void ZTSListingController::fail(const std::string& error) {
  isRunning_ = false;
  blocks_.reset();
  UtilityOutput::trace("File listing failed: " + UtilityOutput::traced(error));
  if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidFailWithError(error, *this);
}

std::vector<RemoteEntryRecord> ZTSListingController::entriesFromLines(const std::vector<std::string>& lines,
                                                                     std::string_view root) {
  std::vector<RemoteEntryRecord> entries;
  ZTSFileListHandler record;
  for (const auto& line : lines) {
    if (DKSYNCParser::ParseLineStr(line, record, 10, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    if (!record.fileName()) continue;
    RemoteEntryRecord entry;
    entry["FileName"] = std::string(root) + "/" + *record.fileName();
    auto put = [&entry](const char* key, const RemoteFileListRecord::Field& value) {
      if (value) entry[key] = *value;
    };
    put("VersionInfo", record.fileVersion());
    put("FileSize", record.fileSize());
    put("FileType", record.fileType());
    put("FileModificationDate", record.modificationTime());
    put("ThumbnailStatus", record.thumbnail());
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ZTSListingController::queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery&) {
  mFileList_.clear();
  if (output)
    for (const auto& record : *output) mFileList_.emplace_back(record.values.begin(), record.values.end());
  mIsListingInProgress_ = false;
  fileListDbQuery_.reset();
  if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidFinishSuccessfully(*this);
}

void ZTSListingController::queryFailedWithError(const std::string& error, DeviceDatabaseQuery&) {
  UtilityOutput::trace("queryFailedWithError " + error);
  fileListDbQuery_.reset();
  if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidFailWithError(*this);
}

void ZTSListingController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const std::string errorText = runner.errorStr();
  if (cancelled_) {
    isRunning_ = false;
    if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidCancel(*this);
    return;
  }
  if (DKUtility::isStringContainsKeyStringCaseInsesitive(errorText, "error")) return fail(errorText);
  const auto lines = UtilityOutput::lines(runner.outStr() + "\n" + errorText);
  mFileList_ = entriesFromLines(lines, mRootPath_);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i == 0 ? "" : " ") + lines[i];
  if (joined.find("Invalid device id") != std::string::npos ||
      joined.find("encryption verification failed") != std::string::npos)
    return fail(joined);
  isRunning_ = false;
  if (const auto delegate = mDelegateObj_.lock()) delegate->fileListingDidFinishSuccessfully(*this);
}

}  // namespace velmor::app
