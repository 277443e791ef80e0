#include "app/remote/ZTSMoveToOriginalController.h"

#include "app/remote/PutBackData.h"
#include "app/remote/UtilityCommand.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/User.h"

namespace velmor::app {

namespace {

bool holdsError(std::string_view text) { return DKUtility::isStringContainsKeyStringCaseInsesitive(text, "ERROR"); }

}  // namespace

std::shared_ptr<ZTSMoveToOriginalController> ZTSMoveToOriginalController::create() {
  return std::shared_ptr<ZTSMoveToOriginalController>(new ZTSMoveToOriginalController());
}

// The runner kills a child that still runs; the list goes with its member.
ZTSMoveToOriginalController::~ZTSMoveToOriginalController() = default;

std::vector<std::string> ZTSMoveToOriginalController::putBackArguments(const UtilityArguments& b,
                                                                      const std::string& listPath) const {
  std::vector<std::string> arguments{"--moveto-original", "--no-relative", "--timeout=900", "--xml-output",
                                     "--encode", b.proxy()};
  if (DKUtility::isDedupServer()) {
    const auto owner = delegate_.lock();
    arguments.push_back(UtilityArguments::dev(owner ? owner->mRestoreDeviceId() : std::string()));
  }
  arguments.push_back(b.port());
  if (User::sharedUser().isDefaultKey()) {
    for (std::string argument : {b.pwd(), UtilityArguments::list(listPath), b.target("/")})
      arguments.push_back(std::move(argument));
  } else {
    for (std::string argument : {UtilityArguments::list(listPath), b.key(), b.pwd(), b.target("/")})
      arguments.push_back(std::move(argument));
  }
  return arguments;
}

void ZTSMoveToOriginalController::moveFilesToOriginalLocation() {
  for (const auto& path : files_)
    if (RunListFile::breaksLines(path)) return fail(kLineBreakRefusal);
  std::string error;
  listFile_ = RunListFile::make(kListPrefix, files_, error);
  if (!listFile_) return fail(error);
  blocks_ = UtilityCommand::start(runner_, executorPath_, proxySettingsFile_, weak_from_this(), ExecuterType::plain,
                                  [this](const UtilityArguments& b) { return putBackArguments(b, listFile_->path()); },
                                  error);
  if (!blocks_) fail(error);
}

ZTSMoveToOriginalController::Outcome ZTSMoveToOriginalController::outcomeOf(const std::string& out,
                                                                            const std::string& error,
                                                                            bool endedBadly) {
  std::string failure;
  if (!out.empty()) {
    std::vector<std::string> lines;
    for (auto& line : UtilityOutput::lines(out))
      if (!line.empty()) lines.push_back(std::move(line));
    PutBackOutput moved;
    PutBackData record;
    int parsed = 0;
    for (const auto& line : lines) {
      if (DKSYNCParser::ParseLineStr(line, record, 3, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
      if (record.op() && record.fname()) moved[*record.op() + std::to_string(parsed)] = *record.fname();
      ++parsed;
    }
    if (moved.empty() && !lines.empty() && holdsError(lines.front()))
      failure = lines.front();
    else if (!holdsError(error) && (!moved.empty() || !endedBadly))
      return {std::move(moved), {}};
  }
  if (!error.empty()) failure = error;
  if (failure.empty()) failure = kUnableToRetrieve;
  if (DKUtility::isStringContainsKeyStringCaseInsesitive(failure, "password mismatch")) failure = "Password mismatch";
  return {std::nullopt, failure};
}

void ZTSMoveToOriginalController::fail(const std::string& text) {
  blocks_.reset();
  listFile_.reset();
  if (const auto owner = delegate_.lock())
    owner->MoveToOriginalDidFailWithError(text, *this);
  else
    UtilityOutput::trace("no delegate object");
}

void ZTSMoveToOriginalController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  listFile_.reset();
  UtilityOutput::trace("\noutput = " + UtilityOutput::traced(runner.outStr()) +
                       " , error= " + UtilityOutput::traced(runner.errorStr()) + "\n");
  const auto outcome = outcomeOf(runner.outStr(), runner.errorStr(), UtilityCommand::endedBadly(runner));
  if (!outcome.output) return fail(outcome.failure);
  if (const auto owner = delegate_.lock()) owner->MoveToOriginalFinishSuccessfully(*this, *outcome.output);
}

}  // namespace velmor::app
