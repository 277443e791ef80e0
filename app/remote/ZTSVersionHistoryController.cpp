#include "app/remote/ZTSVersionHistoryController.h"

#include <cctype>
#include <cmath>

#include "app/remote/UtilityCommand.h"
#include "app/remote/UtilityOutput.h"
#include "app/remote/VersionData.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/User.h"

namespace velmor::app {

std::shared_ptr<ZTSVersionHistoryController> ZTSVersionHistoryController::create() {
  return std::shared_ptr<ZTSVersionHistoryController>(new ZTSVersionHistoryController());
}

// The runner kills a child that still runs.
ZTSVersionHistoryController::~ZTSVersionHistoryController() = default;

std::vector<std::string> ZTSVersionHistoryController::remoteArguments(const UtilityArguments& b) const {
  const bool dedup = DKUtility::isDedupServer();
  std::vector<std::string> arguments{"--version-info", "--no-relative", "--timeout=900"};
  if (dedup ? isDedupTrash_ : isZTSTrash_) arguments.push_back("--trash");
  if (dedup) arguments.push_back(UtilityArguments::dev(deviceId_));
  for (std::string argument : {b.proxy(), std::string("--xml-output"), std::string("--encode"), b.port()})
    arguments.push_back(std::move(argument));
  if (!User::sharedUser().isDefaultKey()) arguments.push_back(b.key());
  arguments.push_back(b.pwd());
  arguments.push_back(b.target(filePath_));
  return arguments;
}

std::vector<std::string> ZTSVersionHistoryController::localArguments(const UtilityArguments& b,
                                                                     bool validChecksums) const {
  std::vector<std::string> arguments{"--version-info", "--no-relative", "--encode", "--enc-opt", "--mask-name",
                                     "--portable"};
  if (validChecksums)
    arguments.push_back(std::string("--def-local=") + (User::sharedUser().isDefaultKey() ? "1" : "0"));
  for (std::string argument : {"--portable-dest=" + destination_, std::string("--timeout=900"), b.proxy(),
                               std::string("--xml-output"), b.port(), b.key(), b.pwd(),
                               b.target(destination_ + filePath_)})
    arguments.push_back(std::move(argument));
  return arguments;
}

void ZTSVersionHistoryController::StartVersionHistory() {
  bool validChecksums = false;
  if (mIsLocalDiskOperation_) {
    const std::string user = User::sharedUser().userName();
    DKUtility::createTempCheckSums(user);
    validChecksums = DKUtility::validateCheckSums(user);
  }
  std::string error;
  blocks_ = UtilityCommand::start(runner_, executorPath_, proxySettingsFile_, weak_from_this(), ExecuterType::plain,
                                  [&](const UtilityArguments& b) {
                                    return mIsLocalDiskOperation_ ? localArguments(b, validChecksums)
                                                                  : remoteArguments(b);
                                  },
                                  error);
  if (!blocks_) {
    UtilityOutput::trace("Version history of " + filePath_ + " could not start: " + error);
    fail(kUnableToRetrieve);
  }
}

std::string ZTSVersionHistoryController::listingDate(const std::string& t) {
  // yyyy/MM/dd HH:mm:ss
  static constexpr std::string_view kForm = "9999/99/99 99:99:99";
  if (t.size() != kForm.size()) return {};
  for (std::size_t i = 0; i < t.size(); ++i)
    if (kForm[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != kForm[i]) return {};
  const int month = std::stoi(t.substr(5, 2));
  const int day = std::stoi(t.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(t.substr(11, 2)) > 23 ||
      std::stoi(t.substr(14, 2)) > 59 || std::stoi(t.substr(17, 2)) > 60)
    return {};
  return t.substr(5, 2) + "/" + t.substr(8, 2) + "/" + t.substr(0, 4) + t.substr(10);
}

std::vector<FileSystemNode> ZTSVersionHistoryController::versionsOf(const std::string& out) const {
  std::vector<FileSystemNode> versions;
  VersionData record;
  for (const auto& line : UtilityOutput::lines(out)) {
    if (line.empty()) continue;
    if (DKSYNCParser::ParseLineStr(line, record, 3, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    const double size = record.SizeinBytes();
    const std::uint64_t bytes = size > 0 && std::isfinite(size) ? static_cast<std::uint64_t>(size) : 0;
    FileSystemNode node(filePath_, DKUtility::formatedFileSizeAsString(bytes), listingDate(record.LMD()), true,
                        record.version());
    node.sizeInBytes = static_cast<std::int64_t>(bytes);
    if (mIsLocalDiskOperation_) node.mpcName = mpcName_;
    versions.push_back(std::move(node));
  }
  return versions;
}

std::optional<std::string> ZTSVersionHistoryController::failureOf(bool anyVersion, const std::string& out,
                                                                 const std::string& error, bool endedBadly) {
  if (anyVersion || (!out.empty() && error.empty() && !endedBadly)) return std::nullopt;
  return error.empty() ? kUnableToRetrieve : error;
}

void ZTSVersionHistoryController::fail(const std::string& error) {
  blocks_.reset();
  if (const auto owner = delegate_.lock()) owner->ZTSVersionHistoryDidFailWithError(error, *this);
}

void ZTSVersionHistoryController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const std::string& out = runner.outStr();
  const std::string& error = runner.errorStr();
  const auto versions = versionsOf(out);
  if (const auto failure = failureOf(!versions.empty(), out, error, UtilityCommand::endedBadly(runner)))
    return fail(*failure);
  if (const auto owner = delegate_.lock()) owner->ZTSVersionHistoryDidFinishSuccessfully(*this, versions);
}

}  // namespace velmor::app
