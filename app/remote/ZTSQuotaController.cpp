#include "app/remote/ZTSQuotaController.h"

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/QuotaHandlerData.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKSYNCParser.h"

namespace velmor::app {

std::shared_ptr<ZTSQuotaController> ZTSQuotaController::create() {
  return std::shared_ptr<ZTSQuotaController>(new ZTSQuotaController());
}

// The runner member kills a child that still runs.
ZTSQuotaController::~ZTSQuotaController() = default;

std::vector<std::string> ZTSQuotaController::quotaArguments(const UtilityArguments& b) const {
  return {mCommandType_ == kFromFile ? "--quota-fromfile" : "--get-quota",
          "--timeout=30",
          b.port(),
          b.pwd(),
          b.key(),
          "--xml-output",
          "--encode",
          b.proxy(),
          b.target("/")};
}

void ZTSQuotaController::runCalQuota() {
  isRunning_ = true;
  std::string error;
  blocks_ = UtilityArguments::forSignedInAccount(proxySettingsFile_, error);
  if (!blocks_) return fail(error);
  runner_.setCommandString(executorPath_);
  runner_.setCommandArguments(quotaArguments(*blocks_));
  runner_.setEnvironment(blocks_->environment());
  runner_.setDelegate(weak_from_this());
  if (!runner_.performAsynchronousExecutionFor(ExecuterType::plain, std::nullopt)) fail(runner_.startError());
}

void ZTSQuotaController::fail(const std::optional<std::string>& error) {
  isRunning_ = false;
  blocks_.reset();
  UtilityOutput::trace("Quota request failed: " + UtilityOutput::traced(error.value_or("")));
  if (const auto delegate = delegate_.lock()) delegate->ZTSQuotaCalculationDidFailWithError(error, *this);
}

QuotaOutput ZTSQuotaController::quotaFromOutput(const std::string& output, bool fromFile) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= output.size()) {
    const std::size_t end = output.find('\n', start);
    std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An element broken over two lines is read as one.
    if (!lines.empty() && lines.back().starts_with('<') && !lines.back().ends_with('>'))
      lines.back() += " " + line;
    else
      lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  QuotaOutput result{{"usedquota", ""}, {"totalquota", ""}, {"filecount", ""}};
  QuotaHandlerData record;
  for (const std::string& line : lines) {
    record.ClearData();
    if (DKSYNCParser::ParseLineStr(line, record, 5, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    if (record.totalQuota()) result["totalquota"] = *record.totalQuota();
    if (record.usedQuota()) result["usedquota"] = *record.usedQuota();
    if (record.totalFilesCount()) result["filecount"] = *record.totalFilesCount();
  }
  if (fromFile) {
    std::string& used = result["usedquota"];
    if (const std::size_t blank = used.find(' '); blank != std::string::npos) used.resize(blank);
  }
  return result;
}

std::optional<std::optional<std::string>> ZTSQuotaController::failureOf(const std::string& output,
                                                                        const std::string& error) {
  const auto has = [](const std::string& text, const char* word) { return text.find(word) != std::string::npos; };
  if (has(output, "ERROR") || has(output, "error") || has(error, "ERROR") || has(error, "error"))
    return std::optional<std::string>(output);
  if (!output.empty()) return std::nullopt;
  for (const char* phrase : {"account is under maintenance", "encryption verification failed"})
    if (has(error, phrase)) return std::optional<std::string>(DKLocalizedString(phrase));
  return std::optional<std::string>();
}

void ZTSQuotaController::ztsTaskFinished(VDCommandExcecuter& runner) {
  if (const auto failure = failureOf(runner.outStr(), runner.errorStr())) return fail(*failure);
  isRunning_ = false;
  blocks_.reset();
  const QuotaOutput output = quotaFromOutput(runner.outStr(), mCommandType_ == kFromFile);
  if (const auto delegate = delegate_.lock()) delegate->ZTSQuotaCalculationDidFinishSuccessfully(*this, output);
}

}  // namespace velmor::app
