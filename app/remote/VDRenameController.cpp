#include "app/remote/VDRenameController.h"

#include "app/remote/RenameHandlerData.h"
#include "app/remote/UtilityCommand.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

namespace {

constexpr const char* kThumbnailSuffixes[] = {"_THINT", "_THSML", "_THTIN", "_THVID"};
constexpr const char* kUtilityError = "vdzts error:";

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isThumbnail(std::string_view name) {
  for (const char* suffix : kThumbnailSuffixes)
    if (endsWith(name, suffix)) return true;
  return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string passwordMismatchOr(const std::string& text) {
  return DKUtility::isStringContainsKeyStringCaseInsesitive(text, "password mismatch") ? "Password mismatch" : text;
}

}  // namespace

std::shared_ptr<VDRenameController> VDRenameController::create() {
  return std::shared_ptr<VDRenameController>(new VDRenameController());
}

// The runner kills a child that still runs; the list file goes with its member.
VDRenameController::~VDRenameController() = default;

std::vector<std::string> VDRenameController::renameListLines(const std::vector<RenameRequestItem>& items,
                                                             std::vector<RenameRequestItem>* refused) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    if (RunListFile::breaksLines(item.OriginalPath) || RunListFile::breaksLines(item.RenamedPath)) {
      if (refused) refused->push_back(item);
      continue;
    }
    lines.push_back("--O=" + item.OriginalPath);
    lines.push_back("--N=" + item.RenamedPath);
    const bool video = DKUtility::isSupportedImageFile(item.OriginalPath, true);
    if (!video && !DKUtility::isSupportedImageFile(item.OriginalPath, false)) continue;
    for (std::size_t i = 0; i < (video ? 4u : 3u); ++i) {
      lines.push_back("--O=" + item.OriginalPath + kThumbnailSuffixes[i]);
      lines.push_back("--N=" + item.RenamedPath + kThumbnailSuffixes[i]);
    }
  }
  return lines;
}

void VDRenameController::startRenameWithPaths(const std::vector<RenameRequestItem>& items) {
  refused_.clear();
  const auto lines = renameListLines(items, &refused_);
  if (lines.empty()) {
    if (refused_.empty()) return;
    isRunning_ = true;
    delegated_ = true;
    if (const auto owner = delegate()) owner->renameDidStart(*this);
    for (const auto& item : refused_)
      if (const auto owner = delegate())
        owner->renameDidReceiveErrors(kLineBreakRefusal, item.OriginalPath, item.RenamedPath, *this);
    refused_.clear();
    return fail("");
  }
  std::string error;
  listFile_ = RunListFile::make(kListPrefix, lines, error);
  if (!listFile_) {
    isRunning_ = true;
    delegated_ = true;
    if (const auto owner = delegate()) owner->renameDidStart(*this);
    return fail(error);
  }
  startRename();
}

std::vector<std::string> VDRenameController::batchArguments(const UtilityArguments& b) const {
  std::vector<std::string> arguments{"-v", "--rename2", "--timeout=90"};
  if (DKUtility::isDedupServer()) arguments.push_back(UtilityArguments::dev(deviceId_));
  for (std::string argument : {b.proxy(), std::string("--xml-output"), std::string("--encode"), b.port(), b.pwd(),
                               b.key(), UtilityArguments::list(renameFileListPath()),
                               b.targetInModule("dunmeer", "")})
    arguments.push_back(std::move(argument));
  return arguments;
}

std::vector<std::string> VDRenameController::singleArguments(const UtilityArguments& b, const std::string& oldPath,
                                                             const std::string& newPath) const {
  return {"-v",    "--rename", "--timeout=90", b.proxy(), "--xml-output", "--encode", b.port(), b.pwd(), b.key(),
          "--old-path=" + oldPath, "--new-path=" + newPath, b.targetInModule("dunmeer", "")};
}

void VDRenameController::startRename() {
  isRunning_ = true;
  delegated_ = true;
  batchFailed_ = false;
  if (const auto owner = delegate()) owner->renameDidStart(*this);
  for (const auto& item : refused_) {
    batchFailed_ = true;
    if (const auto owner = delegate())
      owner->renameDidReceiveErrors(kLineBreakRefusal, item.OriginalPath, item.RenamedPath, *this);
  }
  refused_.clear();
  runner_ = std::make_unique<VDCommandExcecuter>();
  std::string error;
  blocks_ = UtilityCommand::start(*runner_, executorPath_, proxySettingsFile_, weak_from_this(), ExecuterType::rename,
                                  [this](const UtilityArguments& b) { return batchArguments(b); }, error);
  if (!blocks_) fail(error);
}

void VDRenameController::executeRename(const std::string& oldPath, const std::string& withNewPath,
                                       bool withDelegation) {
  if (RunListFile::breaksLines(oldPath) || RunListFile::breaksLines(withNewPath)) {
    if (!withDelegation) return;
    isRunning_ = true;
    delegated_ = true;
    if (const auto owner = delegate()) owner->renameDidReceiveErrors(kLineBreakRefusal, oldPath, withNewPath, *this);
    return fail("");
  }
  isRunning_ = true;
  delegated_ = withDelegation;
  batchFailed_ = false;
  listFile_.reset();
  runner_ = std::make_unique<VDCommandExcecuter>();
  std::string error;
  blocks_ = UtilityCommand::start(*runner_, executorPath_, proxySettingsFile_, weak_from_this(), ExecuterType::rename,
                                  [&](const UtilityArguments& b) { return singleArguments(b, oldPath, withNewPath); },
                                  error);
  if (!blocks_) fail(error);
}

void VDRenameController::fail(const std::string& text) {
  blocks_.reset();
  isRunning_ = false;
  if (const auto owner = delegated_ ? delegate() : nullptr) {
    owner->renameDidFailWithError(text, *this);
    owner->renameDiDFinish(*this);
  }
}

void VDRenameController::ztsTaskFinished(VDCommandExcecuter& runner) {
  blocks_.reset();
  const std::string& out = runner.outStr();
  const std::string& error = runner.errorStr();
  if (error.find(kUtilityError) != std::string::npos || out.find(kUtilityError) != std::string::npos) {
    // The list stays for the screen to look at until the controller goes.
    const std::string first = listFile_ ? listFile_->firstLine() : std::string();
    isRunning_ = false;
    if (const auto owner = delegated_ ? delegate() : nullptr) {
      owner->renameDidFailWithError(passwordMismatchOr(error), *this, first);
      owner->renameDiDFinish(*this);
    }
    return;
  }
  replyLines_ = UtilityOutput::lines(out + "\n" + error);
  nextLine_ = 0;
  parsedAny_ = false;
  collectedErrors_.clear();
  errorText_ = error;
  endedBadly_ = UtilityCommand::endedBadly(runner);
  platform::DispatchQueue::main()->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->parseSlice();
  });
}

void VDRenameController::parseSlice() {
  RenameHandlerData record;
  const std::size_t end = std::min(replyLines_.size(), nextLine_ + kLinesPerSlice);
  // The delegate may drop the controller in a callback: hold it until the slice is done.
  const auto self = shared_from_this();
  for (; nextLine_ < end; ++nextLine_) {
    const std::string& line = replyLines_[nextLine_];
    if (DKSYNCParser::ParseLineStr(line, record, 10, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    if (isThumbnail(record.oldName())) continue;
    parsedAny_ = true;
    const auto owner = delegated_ ? delegate() : nullptr;
    if (equalsIgnoringCase(record.operationStatus(), "success")) {
      if (owner) owner->renameDidReceiveData(record.oldName(), record.newName());
    } else if (equalsIgnoringCase(record.operationStatus(), "failed")) {
      batchFailed_ = true;
      if (owner) owner->renameDidReceiveErrors(record.errDesc(), record.oldName(), record.newName(), *this);
    } else {
      batchFailed_ = true;
      collectedErrors_ += line;
    }
  }
  if (nextLine_ < replyLines_.size()) {
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->parseSlice();
    });
    return;
  }
  endBatch();
}

void VDRenameController::endBatch() {
  listFile_.reset();
  replyLines_.clear();
  // A run that was killed or failed and reported nothing has not renamed anything.
  if (!parsedAny_ && endedBadly_) {
    batchFailed_ = true;
    collectedErrors_ = errorText_;
  }
  isRunning_ = false;
  const auto owner = delegated_ ? delegate() : nullptr;
  if (!owner) return;
  if (batchFailed_)
    owner->renameDidFailWithError(passwordMismatchOr(collectedErrors_), *this);
  else
    owner->renameDidFinishSuccessfully(*this);
  owner->renameDiDFinish(*this);
}

}  // namespace velmor::app
