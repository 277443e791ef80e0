/*
 * Rebuilds an operation's counts and log lines from the output files in its work folder. replay
 * picks the files by name, owner and size, then runs each through a fresh parser whose callbacks
 * land in a Collector, and the collectors all add to one Result. Lines the caller lists as already
 * taken in are still parsed, so that the parser can find the files they named, but they add
 * nothing to the result.
 */
#include "daemon/engine/OperationOutputReplay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_set>

#include "common/apphelpers/FileTailer.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/UnreportedListedFiles.h"
#include "daemon/engine/VelmorCoreOperationOutputParserController.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace output_replay_detail {

std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The first test also catches NaN, which is never greater than 0. The limit, as a double, is 2 to
// the 64th, and casting that or more is undefined; 1536.9 becomes 1536.
std::uint64_t wholeBytes(double size) {
  if (!(size > 0)) return 0;
  if (size >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(size);
}

// Counts the files of one output file as a running engine does: each file once, at the line that finishes
// it, after the lines already taken in.
class Collector final : public VelmorCoreOperationOutputParserProtocol {
 public:
  Collector(std::int32_t operationType, std::uint64_t skipLines, std::string time,
            OperationOutputReplay::Result& result)
      : operationType_(operationType), skipLines_(skipLines), time_(std::move(time)), result_(result) {}

  // The parser is built with a pointer to the collector, so the link back can only be made
  // afterwards, and it has to be in place before the first line is parsed.
  void setParser(const VelmorCoreOperationOutputParserController* parser) { parser_ = parser; }

  void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           std::optional<bool> syncFile) override {
    if (!syncFile) return;
    const std::string& path = progress.transferedFilePath();
    // Counted by the engine the line came from; its lines before skipLines_ are in the recorded counts.
    (*syncFile ? inSync_ : transferred_).insert(path);
    // With skipLines_ at 40, a file reported while the parser's count is 40 is left out and one at
    // 41 is counted. The path is remembered either way, so the containsFile lookups know skipped
    // files too.
    if (parser_->linesSeen() <= skipLines_) return;
    if (*syncFile) {
      ++result_.inSync;
      return;
    }
    result_.backedUpBytes += wholeBytes(progress.filesize());
    std::string shown = progress.filename();
    const bool restore =
        operationType_ == CoreOperationRequest::kOnlineRestore || operationType_ == CoreOperationRequest::kLocalRestore;
    if (restore) shown = UnreportedListedFiles::withSingleSlashes(std::move(shown));
    if (operationType_ == CoreOperationRequest::kOnlineRestore && (shown.empty() || shown.front() != '/'))
      shown.insert(0, "/");
    result_.transferred.push_back(
        {shown, platform::format(" %@ [%@] File: %@ File size: %@", progress.tansferMode(), time_, shown,
                                 DKUtility::formatedFileSizeAsString(wholeBytes(progress.filesize())))});
  }
  bool containsFileInBackupList(const std::string& path) const override { return transferred_.count(path) > 0; }
  bool containsFileInSyncList(const std::string& path) const override { return inSync_.count(path) > 0; }
  std::int32_t engineOperationType() const override { return operationType_; }
  void addSkippingNonRegularFileLine(std::string_view) override {}

 private:
  const std::int32_t operationType_;
  const std::uint64_t skipLines_;
  const std::string time_;
  OperationOutputReplay::Result& result_;
  const VelmorCoreOperationOutputParserController* parser_ = nullptr;
  std::unordered_set<std::string> transferred_;
  std::unordered_set<std::string> inSync_;
};

}  // namespace output_replay_detail

bool OperationOutputReplay::isOutputFileName(const std::string& name) {
  std::string_view rest = name;
  if (rest.rfind("Wifi_", 0) == 0) rest.remove_prefix(5);
  if (rest.rfind("OutData_", 0) != 0) return false;
  rest.remove_prefix(8);
  // The length test demands something before the ending: "OutData_.txt" is down to ".txt" here and
  // fails, while "Wifi_OutData_12.txt" leaves "12" for the digit check.
  if (rest.size() <= 4 || rest.substr(rest.size() - 4) != ".txt") return false;
  rest.remove_suffix(4);
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

OperationOutputReplay::Result OperationOutputReplay::replay(const std::string& workFolder, uid_t owner,
                                                            std::int32_t operationType,
                                                            const std::map<std::string, std::uint64_t>& linesTaken) {
  using namespace output_replay_detail;
  namespace fs = std::filesystem;
  Result result;
  std::map<std::string, std::uint64_t> takenByName;
  // Matched by file name alone, so the folder in the recorded paths need not be spelled like
  // workFolder.
  for (const auto& [path, lines] : linesTaken) takenByName[platform::Paths::lastComponent(path)] = lines;

  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives an empty result; an error part way ends the listing, and
  // the names found so far are still replayed.
  for (fs::directory_iterator it(workFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isOutputFileName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxFiles) names.resize(kMaxFiles);

  for (const std::string& name : names) {
    const std::string path = platform::Paths::join(workFolder, name);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link fails the regular-file test even when its
    // target would pass.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner) continue;
    if (static_cast<std::uint64_t>(info.st_size) > kMaxBytesPerFile) {
      EngineTrace::interactive("The output file " + path + " is too large to be read again", true);
      continue;
    }
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    const auto taken = takenByName.find(name);
    // A file missing from linesTaken is counted from its first line. Log lines made from this file
    // all carry its modification time, not a time per transfer.
    Collector collector(operationType, taken == takenByName.end() ? 0 : taken->second,
                        upperCased(DKUtility::getSessionLogTime(written)), result);
    VelmorCoreOperationOutputParserController parser(&collector);
    collector.setParser(&parser);
    FileTailer file(path, owner, FileTailer::Mode::lines);
    file.read([&parser](std::string_view lines) { parser.parseOutputForEngine(lines); });
    // A file that could not be opened must not move lastWritten, which ends as the newest
    // modification time among the files opened.
    if (!file.isOpen()) continue;
    if (!result.lastWritten || written > *result.lastWritten) result.lastWritten = written;
  }
  return result;
}

}  // namespace velmor::daemon
