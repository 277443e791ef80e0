/*
 * Prepares and starts the rsync child of each of the two engines and turns its output into
 * progress records. A list file is copied to the engine's input by setSourceFileContents,
 * arguments builds the command line, and start launches the child and marks the engine busy. fire
 * does this for a first list, restart for a retry or a further list whose input is already in
 * place. Output enters at updateProgress, which holds counters_ while the parser calls back
 * through Lines into report, so code on that path must not lock counters_ again.
 */
#include "daemon/legacy/RsyncEngineStarter.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/RsyncQuotaTrimming.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

// One argument reaches rsync whole: a control character would change what it names.
bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
}

}  // namespace

// One engine's side of the line step (backup lines: column option 0, 76 characters, "(null)" dropped).
class RsyncEngineStarter::Lines final : public VelmorCoreOperationOutputParserProtocol {
 public:
  Lines(RsyncEngineStarter& owner, int engine) : owner_(owner), engine_(engine), parser_(this) {}
  void parse(std::string_view text) { parser_.parseOutputForEngine(text); }
  void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& model,
                                           std::optional<bool> syncFile) override {
    owner_.report(model, syncFile, engine_);
  }
  // Takes no lock, since parsing already runs under counters_. Both engines' maps are searched, so
  // a file sent by one is known to the other's parser.
  bool containsFileInBackupList(const std::string& path) const override {
    return owner_.transferred_[0].count(path) || owner_.transferred_[1].count(path);
  }
  bool containsFileInSyncList(const std::string& path) const override {
    return owner_.inSync_.count(path) > 0;
  }
  std::int32_t engineOperationType() const override { return owner_.m_.isRestore_ ? 2 : 0; }
  void addSkippingNonRegularFileLine(std::string_view) override {}

 private:
  RsyncEngineStarter& owner_;
  int engine_;
  VelmorCoreOperationOutputParserController parser_;
};

RsyncEngineStarter::RsyncEngineStarter(RsyncOperationManager& manager) : m_(manager) {
  lines_[0] = std::make_unique<Lines>(*this, 1);
  lines_[1] = std::make_unique<Lines>(*this, 2);
}

// Defined here because Lines is complete only in this source, and destroying the unique_ptrs to it
// needs the complete type.
RsyncEngineStarter::~RsyncEngineStarter() = default;

// With blockCount_ at 0 the first progress line of the new run is reported at once.
void RsyncEngineStarter::reset() {
  std::lock_guard lock(m_.counters_);
  transferred_[0].clear();
  transferred_[1].clear();
  inSync_.clear();
  transferredBytes_ = inSyncBytes_ = 0;
  blockCount_ = 0;
  busy_[0].store(false);
  busy_[1].store(false);
  parent_[0].clear();
  parent_[1].clear();
}

// A backup's restart differs from its first start in the remote operand and in the order of two
// options. With destination "A" the first start ends in "A" and the restart in "//A/"; with an
// empty destination the restart ends in "//".
std::vector<std::string> RsyncEngineStarter::arguments(int engine, bool restart) const {
  // The operands come after "--": the server's operand begins with the account's name, maybe with "-".
  const std::string user = m_.user_.UserName();
  const std::string port = platform::format("--port=%d", static_cast<int>(m_.tunnelPort()));
  const std::string errorArgument = "--e=" + m_.errorFile(engine);
  const std::string filesFrom = "--files-from=" + m_.sourceFile(engine);
  const std::string cancel =
      "--chk-cancel=" + (m_.workFolder_ ? m_.workFolder_->cancelFilePath() : std::string());
  if (m_.isRestore_) {
    // Through the tunnel both starts read from the engine's server folder.
    const std::string remote = SSLTunnelConfiguration::moduleThroughTunnel(user) + parentFolder(engine) + "/";
    return {m_.executor_,         "--compress", "-v",          "-t",
            "--timeout=900",      port,         errorArgument, "--progress",
            "--block-size=30720", filesFrom,    cancel,        "--",
            remote,               m_.sourceFolder_};
  }
  const std::string bandwidth = m_.bandwidthArgument();
  std::string remote;
  if (!restart) {
    remote = SSLTunnelConfiguration::moduleThroughTunnel(user) + m_.destination_;
  } else {
    remote = SSLTunnelConfiguration::moduleThroughTunnel(user) + "//";
    if (!m_.destination_.empty()) remote += m_.destination_ + "/";
  }
  std::vector<std::string> args{m_.executor_, "--compress", "-v", "-t", "--inplace"};
  if (restart) {
    args.push_back("--relative");
    args.push_back(bandwidth);
  } else {
    args.push_back(bandwidth);
    args.push_back("--relative");
  }
  // The operand "/" is the source folder: rsync takes the paths of --files-from relative to it,
  // and --relative keeps their folders on the server.
  for (const std::string& a :
       {std::string("--timeout=900"), port, errorArgument, std::string("--progress"),
        std::string("--block-size=30720"), filesFrom, cancel, std::string("--"), std::string("/"), remote})
    args.push_back(a);
  return args;
}

std::vector<std::string> RsyncEngineStarter::firstStartArguments(int engine) const {
  return arguments(engine, false);
}
std::vector<std::string> RsyncEngineStarter::restartArguments(int engine) const {
  return arguments(engine, true);
}

bool RsyncEngineStarter::setSourceFileContents(const std::string& listFile, int engine) {
  auto text = platform::SecureFile::readOwned(listFile, platform::SecureFile::kListFileBytes, m_.owner());
  if (!text) return false;
  const std::string input = m_.sourceFile(engine);
  // Removed before the write, so a failed write leaves no input and start refuses to run instead
  // of sending the previous list again.
  platform::SecureFile::remove(input);
  // A restore list begins with its server folder. "/pc/docs\na.txt\nb.txt" sets the parent to
  // /pc/docs and leaves a.txt and b.txt as input. arguments uses that parent, so it must be called
  // after this.
  if (m_.isRestore_) {
    const std::size_t end = text->find('\n');
    parent_[engine == 1 ? 0 : 1] = text->substr(0, end);
    *text = end == std::string::npos ? std::string() : text->substr(end + 1);
  }
  return platform::SecureFile::writeAtomically(input, *text, 0600, m_.owner()).ok();
}

// Returns without marking the engine busy when the input is missing or an argument is refused.
// RsyncCompletion relies on that: it asks busy() after a restart to learn whether a child was
// started.
void RsyncEngineStarter::start(int engine, std::vector<std::string> arguments) {
  const std::string input = m_.sourceFile(engine);
  if (!std::filesystem::exists(input)) {
    EngineTrace::interactive(
        platform::format("ProcessLoadSharingForEngine: %d source file not exist", engine), false);
    return;
  }
  if (std::any_of(arguments.begin(), arguments.end(),
                  [](const std::string& a) { return hasControlCharacter(a); })) {
    EngineTrace::interactive("The engine was not started: an argument holds a control character", true);
    return;
  }
  // Leftover text would otherwise be read as this child's errors when it ends.
  platform::SecureFile::remove(m_.errorFile(engine));
  if (!m_.isRestore_ && RsyncOperationManager::isVelmorApplication())
    m_.quota_->checkforBackupQuotaLimitForEngine(engine);
  // The runner is used again for each child. With 100 bytes from earlier children and 40 from the
  // last, the earlier sum becomes 140 and the session size 0; zeroing first would lose the 40.
  VDRProcessLib& runner = m_.engine(engine);
  // The tunnel's running sizes of earlier children stay in the sums.
  runner.setCumulativeSizeTillPrevSession(runner.cumulativeSizeTillPrevSession() +
                                          runner.cumulativeSizeForSession());
  runner.SetCumulativeIncrimaentalSkipSizeTillPrevSession(
      runner.cumulativeIncrimaentalSkipSizeTillPrevSession() + runner.cumalativeIncrimaentalSkipSize());
  runner.setCumulativeSizeForSession(0);
  runner.setCumalativeIncrimaentalSkipSize(0);
  runner.setEnvironment(m_.rsyncEnvironment());
  // Only a root process can switch users, so the child runs as the profile's user just in that
  // case; a profile that is itself root needs no switch.
  if (::geteuid() == 0 && !m_.profile_.name.empty() && m_.profile_.uid != 0) runner.setUser(m_.profile_.name);
  runner.setWorkingDirectory(m_.workFolder());
  {
    std::lock_guard lock(m_.counters_);
    m_.lastArguments_[engine == 1 ? 0 : 1] = arguments;
  }
  runner.setArguments(std::move(arguments));
  // Set before the process starts: a child that ends at once could otherwise be marked idle first
  // and then busy for good.
  busy_[engine == 1 ? 0 : 1].store(true);
  runner.startProcess();
}

// Counts the list itself by raising onTheFly_. continueBackupForEngine already does so, which is
// why that path goes on with restart and not with this method.
void RsyncEngineStarter::fire(int engine, const std::string& listFile) {
  setSourceFileContents(listFile, engine);
  {
    std::lock_guard lock(m_.counters_);
    ++m_.onTheFly_;
  }
  start(engine, arguments(engine, false));
}

void RsyncEngineStarter::restart(int engine) { start(engine, arguments(engine, true)); }

// 3725 gives 01:02:05 and a negative value 00:00:00. Hours are not wrapped at a day: 360000 gives
// 100:00:00.
std::string RsyncEngineStarter::clockText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  return platform::format("%02ld:%02ld:%02ld", static_cast<long>(seconds / 3600),
                          static_cast<long>((seconds % 3600) / 60), static_cast<long>(seconds % 60));
}

std::int32_t RsyncEngineStarter::inSyncCount() const {
  std::lock_guard lock(m_.counters_);
  return static_cast<std::int32_t>(inSync_.size());
}
std::uint64_t RsyncEngineStarter::transferredBytes() const {
  std::lock_guard lock(m_.counters_);
  return transferredBytes_;
}
std::uint64_t RsyncEngineStarter::inSyncBytes() const {
  std::lock_guard lock(m_.counters_);
  return inSyncBytes_;
}

void RsyncEngineStarter::updateProgress(std::string_view lines, int engine) {
  if (lines.empty()) return;
  {
    std::lock_guard lock(m_.counters_);
    lines_[engine == 1 ? 0 : 1]->parse(lines);
  }
  // Called after counters_ has been released, and for backups only.
  if (!m_.isRestore_) m_.setBandwidthThrottle();
}

// Runs inside updateProgress's lock on counters_, which guards the maps and sums changed here.
void RsyncEngineStarter::report(const VelmorCoreOperationProgressModel& model, std::optional<bool> syncFile,
                                int engine) {
  const std::string path = model.filename();
  const auto size = static_cast<std::uint64_t>(std::max(0.0, model.filesize()));
  // A path is counted once per run whichever engine names it, so a list that is run again does not
  // add its files twice. With no syncFile value the line is progress alone and nothing is counted.
  const bool counted = inSync_.count(path) || transferred_[0].count(path) || transferred_[1].count(path);
  if (syncFile && *syncFile && !counted) {
    inSync_[path] = size;
    inSyncBytes_ += size;
    ++m_.syncOnTheFly_;
    ++m_.incSuccessCount_;
  } else if (syncFile && !*syncFile && !counted) {
    transferred_[engine == 1 ? 0 : 1][path] = size;
    transferredBytes_ += size;
    ++m_.successCount_;
    (model.tansferMode() == "[Incremental Restore]" ? m_.lastFileIncSent_ : m_.lastFileSent_) = path;
  }
  // Progress shows the engine working again, so an earlier request for a retry is dropped; its
  // retry count stays.
  m_.completion_->clearRetryFlag(engine);
  const bool finished = model.percentageStr() == "100" || (syncFile && *syncFile);
  // Of unfinished lines, every third is reported: the counter goes 0 (sent), 1, 2, 3 (sent). A
  // finished file is always passed and starts the count again. During a pause the sums still grow,
  // but no record goes out.
  const bool send = finished || blockCount_ % 3 == 0;
  if (send) blockCount_ = 0;
  ++blockCount_;
  if (!send || m_.paused_.load()) return;

  const std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, m_.totalBytes_));
  // Capped at the total, so the subtraction in the estimate cannot wrap below zero. The share is
  // 100 only when the two are equal: 999 of 1000 gives 99.
  const std::uint64_t done = std::min(total, inSyncBytes_ + transferredBytes_);
  // No invented total: while the size is unknown the share is 0.
  const int percent =
      total == 0 ? 0 : (done == total ? 100 : std::min(99, static_cast<int>(done * 100.0 / total)));
  const double elapsed =
      std::max(1.0, std::chrono::duration<double>(m_.clock_->now() - m_.runStarted_).count());
  // Stays 5 while nothing is done, the total is unknown or all is done. Otherwise the pace so far
  // is carried forward: 30 s for 25 of 100 bytes gives 30 * 75 / 25 = 90, shown as 00:01:30. The
  // cap keeps a huge result within range for the cast.
  std::int64_t estimate = 5;
  if (done > 0 && total > done) {
    const double t = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
    estimate = t < 1 ? 5 : static_cast<std::int64_t>(std::min(t, 2147483647.0));
  }
  std::string rate = model.transferSpeed();
  while (!rate.empty() && (rate.back() == ' ' || rate.back() == '\n' || rate.back() == '\r')) rate.pop_back();
  while (!rate.empty() && rate.front() == ' ') rate.erase(rate.begin());
  const std::string doneText = DKUtility::quotaUsedFormatedSizeAsString(done);
  const std::string totalText = DKUtility::quotaUsedFormatedSizeAsString(total);
  nlohmann::json record = {
      {"totalFileCount", platform::format("%llu", static_cast<unsigned long long>(m_.filesConsidered_))},
      {"fileTransferedStatus", finished ? "Done" : "Inprogress"},
      {"filename", path},
      {"filesize", DKUtility::quotaUsedFormatedSizeAsString(size)},
      {"tansferMode", model.tansferMode()},
      {"percentage", std::to_string(percent)},
      {"cumulativetransfersize", doneText},
      {"totalsize", totalText},
      {"transferSpeed", platform::format("%@ out of %@ (%@)", doneText, totalText, rate)},
      {"speed", rate},
      {"estimatedTime", clockText(estimate)},
      {"elapsedtime", clockText(static_cast<std::int64_t>(elapsed))},
  };
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveData(record); });
}

}  // namespace velmor::daemon
