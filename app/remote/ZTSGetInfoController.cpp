#include "app/remote/ZTSGetInfoController.h"

#include <algorithm>

#include "app/remote/PropertiesDataHandler.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/DKSYNCParser.h"

namespace velmor::app {

std::shared_ptr<ZTSGetInfoController> ZTSGetInfoController::create() {
  return std::shared_ptr<ZTSGetInfoController>(new ZTSGetInfoController());
}

// The runner member kills a child that still runs.
ZTSGetInfoController::~ZTSGetInfoController() = default;

std::vector<std::string> ZTSGetInfoController::propertiesArguments(const UtilityArguments& b) const {
  if (DKUtility::isDedupServer())
    return {"--timeout=900", "--xml-output", "--encode", "--properties", b.proxy(), b.pwd(), b.key(), b.port(),
            UtilityArguments::dev(deviceId_), b.target(mPathForItem_)};
  return {"--timeout=900", "--xml-output", "--encode", "--properties", b.proxy(), b.port(), b.pwd(), b.key(),
          b.target(mPathForItem_)};
}

void ZTSGetInfoController::getInfoForPath(const std::string& path) {
  isRunning_ = true;
  mPathForItem_ = path;
  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) return fail(error);
  runner_.setCommandString(executorPath_);
  runner_.setCommandArguments(propertiesArguments(*blocks_));
  runner_.setEnvironment(blocks_->environment());
  runner_.setDelegate(weak_from_this());
  if (!runner_.performAsynchronousExecutionFor(ExecuterType::properties, std::nullopt)) fail(runner_.startError());
}

void ZTSGetInfoController::fail(const std::string& error) {
  isRunning_ = false;
  blocks_.reset();
  UtilityOutput::trace("Properties failed for " + mPathForItem_ + ": " + UtilityOutput::traced(error));
  if (const auto delegate = delegate_.lock()) delegate->unableToFetchPropertiesforFile(mPathForItem_, error);
}

RemoteItemProperties ZTSGetInfoController::propertiesFromLines(const std::vector<std::string>& lines) {
  RemoteItemProperties properties;
  PropertiesDataHandler record;
  for (const auto& line : lines) {
    if (DKSYNCParser::ParseLineStr(line, record, 10, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    auto put = [&properties](const char* key, const PropertiesDataHandler::Field& value) {
      if (value) properties[key] = *value;
    };
    put("CreationTime", record.createTime());
    put("ModificationTime", record.modificationTime());
    put("AccessTime", record.accessTime());
    put("FileSize", record.fileSize());
    put("FileCount", record.filesCount());
  }
  return properties;
}

void ZTSGetInfoController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const std::string& error = runner.errorStr();
  if (error.find("vdzts error:") != std::string::npos || runner.outStr().find("vdzts error:") != std::string::npos)
    return fail(error);
  isRunning_ = false;
  const auto properties = propertiesFromLines(UtilityOutput::lines(runner.outStr() + "\n" + error));
  if (const auto delegate = delegate_.lock()) delegate->didFetchProperties(properties, mPathForItem_);
}

void ZTSGetInfoController::getLocalInfoForPath(const std::string& path, bool isFolder) {
  deviceQuery_ = DeviceDatabaseQuery::forDevice(deviceId_);
  deviceQuery_->setDelegate(weak_from_this());
  mPathForItem_ = path;
  deviceQuery_->getProperties({{"pathForInfo", path}, {"isFolder", isFolder ? "1" : "0"}});
  if (DKUtility::isDedupServer() && std::count(path.begin(), path.end(), '/') == 1) mPathForItem_ = localNickName_;
}

void ZTSGetInfoController::queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery&) {
  deviceQuery_.reset();
  const auto delegate = delegate_.lock();
  if (!delegate || !output || output->empty()) return;
  const LocalIndexResultRecord& result = output->front();
  if (result.value("Status") == std::optional<std::string>("Success"))
    delegate->FolderSizeCalculationDidFinishSuccessfully(*this, result);
  else
    delegate->FolderSizeCalculationDidFailWithError(result.value("ErrorMssg").value_or(""), *this);
}

void ZTSGetInfoController::queryFailedWithError(const std::string&, DeviceDatabaseQuery&) { deviceQuery_.reset(); }

}  // namespace velmor::app
