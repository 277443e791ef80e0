#include "app/remote/ZTSQuotaController.h"

#include "app/remote/RemoteControllerSetup.h"
#include "app/remote/UtilityCommand.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/QuotaHandlerData.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKSYNCParser.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

namespace {

bool holdsErrorWord(const std::string& text) {
  return text.find("ERROR") != std::string::npos || text.find("error") != std::string::npos;
}

bool endsWith(std::string_view text, char c) { return !text.empty() && text.back() == c; }

// An element broken over lines ("<" without its ">") joined with the lines that follow, one blank between.
std::vector<std::string> joinedLines(const std::string& out) {
  std::vector<std::string> lines;
  std::string pending;
  for (const auto& line : UtilityOutput::lines(out)) {
    if (!pending.empty()) {
      pending += " " + line;
      if (!endsWith(line, '>')) continue;
      lines.push_back(std::move(pending));
      pending.clear();
    } else if (!line.empty() && line.front() == '<' && !endsWith(line, '>')) {
      pending = line;
    } else {
      lines.push_back(line);
    }
  }
  if (!pending.empty()) lines.push_back(std::move(pending));
  return lines;
}

}  // namespace

std::shared_ptr<ZTSQuotaController> ZTSQuotaController::create() {
  return std::shared_ptr<ZTSQuotaController>(new ZTSQuotaController());
}

// The runner kills a child that still runs.
ZTSQuotaController::~ZTSQuotaController() = default;

std::shared_ptr<ZTSQuotaController> ZTSQuotaController::calQuota(const std::string& commandType,
                                                                 std::weak_ptr<ZTSQuotaControllerDelegate> delegate) {
  auto made = create();
  setUserAndProxyToObject(*made);
  made->setCommandType(commandType);
  made->setDelegate(std::move(delegate));
  platform::DispatchQueue::main()->async([weak = std::weak_ptr<ZTSQuotaController>(made)] {
    if (const auto self = weak.lock()) self->runCalQuota();
  });
  return made;
}

std::vector<std::string> ZTSQuotaController::quotaArguments(const UtilityArguments& b) const {
  return {mCommandType_ == "FromFile" ? "--quota-fromfile" : "--get-quota",
          "--timeout=30", b.port(), b.pwd(), b.key(), "--xml-output", "--encode", b.proxy(), b.target("/")};
}

bool ZTSQuotaController::runCalQuota() {
  return mCommandType_ == "FromFile" ? calculateQuotaFromFile() : calculateQuotaWithError();
}

bool ZTSQuotaController::calculateQuotaFromFile() { return start(); }

bool ZTSQuotaController::calculateQuotaWithError() { return start(); }

bool ZTSQuotaController::start() {
  std::string error;
  blocks_ = UtilityCommand::start(runner_, executorPath_, proxySettingsFile_, weak_from_this(), ExecuterType::plain,
                                  [this](const UtilityArguments& b) { return quotaArguments(b); }, error);
  if (blocks_) return true;
  UtilityOutput::trace("The quota request could not start: " + error);
  if (const auto owner = delegate_.lock()) owner->ZTSQuotaCalculationDidFailWithError(std::nullopt, *this);
  return false;
}

ZTSQuotaController::Outcome ZTSQuotaController::outcomeOf(const std::string& out, const std::string& error,
                                                          bool fromFile) {
  if (holdsErrorWord(out)) return {std::nullopt, out};
  if (holdsErrorWord(error)) return {std::nullopt, error};
  if (!out.empty()) {
    std::string used, total, count;
    QuotaHandlerData record;
    for (const auto& line : joinedLines(out)) {
      if (DKSYNCParser::ParseLineStr(line, record, 5, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
      if (record.totalQuota()) total = *record.totalQuota();
      if (record.usedQuota()) used = *record.usedQuota();
      if (record.totalFilesCount()) count = *record.totalFilesCount();
    }
    if (fromFile) used = used.substr(0, used.find(' '));
    return {QuotaOutput{{"usedquota", used}, {"totalquota", total}, {"filecount", count}}, std::nullopt};
  }
  for (const char* phrase : {"account is under maintenance", "encryption verification failed"})
    if (error.find(phrase) != std::string::npos) return {std::nullopt, DKLocalizedString(phrase)};
  return {};
}

void ZTSQuotaController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const auto outcome = outcomeOf(runner.outStr(), runner.errorStr(), mCommandType_ == "FromFile");
  const auto owner = delegate_.lock();
  if (!owner) return;
  if (outcome.output)
    owner->ZTSQuotaCalculationDidFinishSuccessfully(*this, *outcome.output);
  else
    owner->ZTSQuotaCalculationDidFailWithError(outcome.failure, *this);
}

}  // namespace velmor::app
