#include "app/remote/ZTSFolderSizeController.h"

#include "app/remote/UtilityCommand.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FolderSizeData.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The code of a remote run's error text, by the first rule that holds; nullopt without error text.
std::optional<std::string> errorCode(const std::string& out, const std::string& error) {
  if (error.empty()) return std::nullopt;
  if (contains(error, "account is under maintenance")) return "-2";
  if (contains(error, "account has been cancelled")) return "-3";
  if (contains(error, "failed to get the device information") || contains(error, "Invalid device id")) return "-4";
  if (contains(out, "encryption verification failed")) return "-5";
  return "-1";
}

// The computer's nickname of a dedup device request: the Restore tab's, else the device information file's.
std::string deviceNickname(const std::string& fromRestoreTab, bool useRestoreTab) {
  if (useRestoreTab) return fromRestoreTab;
  const std::string file = VDSupportFileManager::vdFileManager().pathForApplicationFile(116);
  const auto info = file.empty() ? std::nullopt : platform::PropertyList::readDictionary(file);
  if (!info) return {};
  const auto it = info->find("server_root");
  const std::string* text = it == info->end() ? nullptr : it->second.asString();
  return text ? *text : std::string();
}

}  // namespace

std::shared_ptr<ZTSFolderSizeController> ZTSFolderSizeController::create() {
  return std::shared_ptr<ZTSFolderSizeController>(new ZTSFolderSizeController());
}

// The runner kills a child that still runs; a device query's answer is dropped once its query has gone.
ZTSFolderSizeController::~ZTSFolderSizeController() = default;

std::vector<std::string> ZTSFolderSizeController::remoteArguments(const UtilityArguments& b) {
  const bool defaultKey = User::sharedUser().isDefaultKey();
  const std::string device = UtilityArguments::dev(delegate() ? delegate()->mRestoreDeviceId() : std::string());
  const std::string target = b.target(filePath_);
  std::vector<std::string> arguments;
  auto add = [&arguments](std::initializer_list<std::string> parts) {
    arguments.insert(arguments.end(), parts.begin(), parts.end());
  };
  if (DKUtility::isDedupServer() && isSnapShot_) {
    add({"--timeout=900", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0",
         "--snapshot-edate=" + endDateForSnapShot_, "--folder-size"});
    if (!defaultKey) add({b.key()});
    add({b.proxy(), b.port(), b.pwd(), device, target});
  } else {
    add({"-v", "--get-size", "--timeout=900", b.proxy(), "--xml-output", "--encode", b.port()});
    if (DKUtility::isDedupServer()) add({device});
    if (!defaultKey) add({b.key()});
    add({b.pwd(), target});
  }
  isSnapShot_ = false;
  return arguments;
}

void ZTSFolderSizeController::startFolderSizeCalculation() {
  std::string error;
  blocks_ = UtilityCommand::start(runner_, executorPath_, proxySettingsFile_, weak_from_this(), ExecuterType::plain,
                                  [this](const UtilityArguments& b) { return remoteArguments(b); }, error);
  if (!blocks_) {
    UtilityOutput::trace("Folder size of " + filePath_ + " could not start: " + error);
    if (const auto owner = delegate()) owner->FolderSizeCalculationDidFinishSuccessfully(*this, {{"fileSize", "-1"}});
  }
}

FolderSizeOutput ZTSFolderSizeController::outputOf(const std::string& out, const std::string& error) {
  std::optional<std::string> size = errorCode(out, error);
  std::optional<std::string> count;
  FolderSizeData record;
  for (const auto& line : UtilityOutput::lines(out)) {
    if (DKSYNCParser::ParseLineStr(line, record, 6, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    if (record.folderSize()) size = record.folderSize();
    if (record.totalFilesCount()) count = record.totalFilesCount();
  }
  // A run that told nothing at all has failed like any other.
  if (!size) return {{"fileSize", "-1"}};
  FolderSizeOutput output{{"fileSize", *size}};
  if (count) output["FileCount"] = *count;
  return output;
}

void ZTSFolderSizeController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const auto output = outputOf(runner.outStr(), runner.errorStr());
  if (const auto owner = delegate()) owner->FolderSizeCalculationDidFinishSuccessfully(*this, output);
}

void ZTSFolderSizeController::startLocalFolderSizeCalculation() {
  try {
    deviceQuery_.reset();
    std::string pathForInfo = filePath_;
    std::string device;
    if (DKUtility::isDedupServer()) {
      device = deviceNickname(deviceId_, isCalledFromRemoteViewController_);
      isCalledFromRemoteViewController_ = false;
      if (device.empty()) {
        UtilityOutput::trace(kNoDeviceId);
        return fail(kNoDeviceId);
      }
      deviceId_ = device;
      if (!filePath_.empty()) pathForInfo = "/" + device + (filePath_.front() == '/' ? "" : "/") + filePath_;
    }
    deviceQuery_ = DeviceDatabaseQuery::forDevice(device);
    deviceQuery_->setDelegate(weak_from_this());
    deviceQuery_->getProperties({{"pathForInfo", pathForInfo}, {"isFolder", "0"}});
  } catch (const std::exception& exception) {
    const std::string text = std::string("************ exception raised ") + exception.what() + " ************";
    UtilityOutput::trace(text);
    fail(text);
  }
}

void ZTSFolderSizeController::calculateFolderSize(const std::map<std::string, std::string>&) { fail(kNotAvailable); }

void ZTSFolderSizeController::fail(const std::string& error) {
  deviceQuery_.reset();
  if (const auto owner = delegate()) owner->FolderSizeCalculationDidFailWithError(error, *this);
}

void ZTSFolderSizeController::queryFinishedWithOutput(const std::optional<DeviceRecords>& output,
                                                      DeviceDatabaseQuery&) {
  deviceQuery_.reset();
  if (!output || output->empty()) return fail(DeviceDatabaseQuery::kNotAccessible);
  const LocalIndexResultRecord& result = output->front();
  if (result.value("Status") != std::optional<std::string>("Success"))
    return fail(result.value("ErrorMssg").value_or(""));
  FolderSizeOutput answer(result.values.begin(), result.values.end());
  if (const auto owner = delegate()) owner->FolderSizeCalculationDidFinishSuccessfully(*this, answer);
}

void ZTSFolderSizeController::queryFailedWithError(const std::string& error, DeviceDatabaseQuery&) { fail(error); }

}  // namespace velmor::app
