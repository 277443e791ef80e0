/*
 * Serves a log viewer from one XML index file per day. A request for days is turned into file base
 * names; a past day held in the cache goes to the receiver at once, while another file is read and
 * parsed on the queue and its records are posted to the main queue. Fresh records enter the cache
 * when addToLogCache is called, not by the parse itself. Deleting works on the cache, the session
 * log and the index file in turn, the last under a lock. A separate path scans plain session logs
 * by day and operation and writes index files from what it counts.
 */
#include "common/logging/LogManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/LogParseOperation.h"
#include "platform/DispatchQueue.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {
namespace logmanagerdetail {

constexpr std::chrono::seconds kDay{86'400};
constexpr const char* kLiveStatus = "In Progress";

// lstat looks at the link itself, so a symbolic link is not a regular file here, even when its
// target is one.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The size is checked before any byte is read. Missing, irregular and oversized files all give
// nullopt, so callers handle a single case.
std::optional<std::string> readIndex(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(LogParseOperation::kMaxIndexBytes))
    return std::nullopt;
  return platform::SecureFile::readAll(path, LogParseOperation::kMaxIndexBytes);
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences and character offsets survive the
// folding.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The needle must already be in lower case, since the line alone is folded; a needle with a
// capital letter would not match.
bool containsIgnoringCase(const std::string& line, const std::string& lowerNeedle) {
  return lowerAscii(line).find(lowerNeedle) != std::string::npos;
}

// The real folder of a path's parent, so a link anywhere above the file cannot lead outside.
std::optional<std::string> realParent(const std::string& path) {
  char buffer[PATH_MAX];
  // Resolves the folder and not the last component, so a link in that last place needs its own
  // check (isRegularFile). A parent that does not exist gives nullopt.
  if (!::realpath(platform::Paths::parent(path).c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// One read and parse of an index file, on the manager's queue; hands the records to the master on the main
// queue unless cancelled.
class ParseOperation final : public platform::Operation {
 public:
  // The generation is taken when the request is made, not when the parse runs, so a cancel in
  // between already makes it stale. startedIn_ reads the member generation_, as the parameter has
  // been moved from by then; this relies on generation_ being declared before startedIn_.
  ParseOperation(std::string path, std::string home, std::weak_ptr<LogManagerMaster> master,
                 std::shared_ptr<std::atomic<unsigned>> generation)
      : path_(std::move(path)),
        home_(std::move(home)),
        master_(std::move(master)),
        generation_(std::move(generation)),
        startedIn_(generation_->load()) {}

 protected:
  void main() override {
    // A missing or oversized file gives no records, as a damaged one does.
    auto bytes = readIndex(path_);
    if (!bytes || isCancelled()) return;
    LogParseOperation parse = LogParseOperation::ofOwnedText(std::move(*bytes), home_);
    // A damaged file yields nothing for its day; the receiver has nothing to list.
    if (isCancelled() || !parse.parsedData()) return;
    // The records move to the main queue and on to the receiver; they are not copied.
    platform::DispatchQueue::main()->async(
        [master = master_, records = std::move(*parse.takeParsedData()), generation = generation_,
         startedIn = startedIn_]() mutable {
          // Records of a request the receiver has dropped since are not handed on.
          if (generation->load() != startedIn) return;
          // The receiver is looked up here, on the main queue, and held for the length of the
          // call; if it has gone, the records are dropped.
          if (const auto receiver = master.lock()) receiver->xmlParsed(std::move(records));
        });
  }

 private:
  std::string path_;
  std::string home_;
  std::weak_ptr<LogManagerMaster> master_;
  // Shared with the manager, so a block still waiting on the main queue can read the counter after
  // the manager is destroyed.
  std::shared_ptr<std::atomic<unsigned>> generation_;
  unsigned startedIn_;
};

}  // namespace logmanagerdetail


LogManager::LogManager(std::string_view logDumpPath, std::string homeFolder,
                       std::weak_ptr<LogManagerMaster> master, std::shared_ptr<platform::Clock> clock)
    : mLogDumpPath_(platform::Paths::standardize(logDumpPath)),
      homeFolder_(std::move(homeFolder)),
      master_(std::move(master)),
      clock_(std::move(clock)) {
  // With a limit of one, two index files are not held and parsed in memory side by side.
  mQueue_.setMaxConcurrentOperationCount(1);
}

LogManager::~LogManager() { cancelParses(); }

// Both month and day are zero-padded ("03-09-2024"), so the text equals the base name of that
// day's index file and can be compared with it directly.
std::string LogManager::dayName(TimePoint time) { return DKUtility::localTimeText(time, "%m-%d-%Y"); }

void LogManager::fetchAllLogs() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(mLogDumpPath_, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".xml")) names.push_back(name);
  }
  // The binary search below needs sorted names. The order is that of the text, month first, so
  // "01-02-2024.xml" comes before "12-31-2023.xml".
  std::sort(names.begin(), names.end());
  const auto listed = [&names](const std::string& name) {
    return std::binary_search(names.begin(), names.end(), name);
  };
  for (const std::string& name : names) {
    const std::string base = name.substr(0, name.size() - 4);
    std::size_t suffix = base.find("_cdp");
    if (suffix == std::string::npos) suffix = base.find("_sync");
    if (suffix == std::string::npos) {
      parseXmlFile(base);
    } else {
      const std::string day = base.substr(0, suffix);
      // parseXmlFile(day) also looks for the "_cdp" file, so a suffixed name is left alone when
      // the plain file is listed. With "03-09-2024.xml" and "03-09-2024_cdp.xml" the plain name
      // brings in both; with the second alone, the day is requested from here.
      if (!listed(day + ".xml")) parseXmlFile(day);
    }
  }
}

void LogManager::fetchLogsFrom(TimePoint from, TimePoint to) {
  // A step of whole calendar days, not of 86,400 seconds: across a change of the clock a fixed step would
  // land on the same day twice (listing its records twice) and miss the last day, today's.
  const std::time_t start = std::chrono::system_clock::to_time_t(from);
  std::tm local{};
  localtime_r(&start, &local);
  // The first step keeps the time of `from`, later ones start at midnight. From the 9th at 15:00
  // to the 11th at 10:00 the walk visits the 9th, 10th and 11th; with `to` at midnight of the 11th
  // it ends after the 10th. Nothing is read when `from` is not before `to`.
  for (TimePoint day = from; day < to;) {
    parseXmlFile(dayName(day));
    // mktime normalises the fields and writes them back, so January 32 becomes February 1 and the
    // next step starts from there.
    ++local.tm_mday;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // A negative value lets mktime work out whether summer time applies on the new day, instead of
    // carrying over the flag of the day before.
    local.tm_isdst = -1;
    const std::time_t next = std::mktime(&local);
    if (next == static_cast<std::time_t>(-1)) return;
    day = std::chrono::system_clock::from_time_t(next);
  }
}

void LogManager::parseXmlFile(const std::string& day) {
  const std::string today = dayName(clock_->systemNow());
  // Testing for the file first means an absent one queues no parse and leaves currentLog_ and
  // isParsed_ unchanged.
  if (logmanagerdetail::exists(mLogDumpPath_ + "/" + day + "_cdp.xml")) readLog(day + "_cdp", today + "_cdp");
  if (logmanagerdetail::exists(mLogDumpPath_ + "/" + day + ".xml")) readLog(day, today);
}

// `today` must have the same form as `key`, with "_cdp" on both or neither, or today's file would
// be taken for a past one. currentLog_ and isParsed_ describe the latest request, not the latest
// delivery.
void LogManager::readLog(const std::string& key, const std::string& today) {
  currentLog_ = key;
  const auto cached = mLogData_.find(key);
  if (key != today && cached != mLogData_.end()) {
    // Set before the receiver is called, so that it can tell cached records from fresh ones while
    // it handles them. It gets a copy and the cache keeps its own list.
    isParsed_ = false;
    if (const auto receiver = master_.lock()) receiver->xmlParsed(cached->second);
    return;
  }
  isParsed_ = true;
  mQueue_.addOperation(std::make_shared<logmanagerdetail::ParseOperation>(mLogDumpPath_ + "/" + key + ".xml",
                                                                          homeFolder_, master_, generation_));
}

void LogManager::waitForParses() { mQueue_.waitUntilAllOperationsAreFinished(); }

void LogManager::cancelParses() {
  // Raised before the queue is cancelled, so a parse that finishes in between is stale too. The
  // counter stops records already posted to the main queue, which cancelling operations cannot
  // reach; later requests take the new value and are delivered.
  ++*generation_;
  mQueue_.cancelAllOperations();
}

void LogManager::addToLogCache(const std::string& name, std::vector<LogNode> data) {
  // Replaces an earlier list of that name. The name has to be the base name readLog looks up, such
  // as "03-09-2024_cdp".
  mLogData_[name] = std::move(data);
}

// `node` is compared again after the cached list has changed, so pass a copy and not a reference
// into mLogData().
void LogManager::deleteNode(const LogNode& node, const std::string& inFile) {
  const auto cached = mLogData_.find(inFile);
  if (cached == mLogData_.end() || node.status == logmanagerdetail::kLiveStatus) return;
  // Only the session log's own files inside the session-log folder go, never through a link.
  const std::string sessionFolder = platform::Paths::parent(mLogDumpPath_);
  char buffer[PATH_MAX];
  // Both sides of the inside test are resolved. If the home folder were reached through a link, a
  // resolved parent would not match an unresolved session folder.
  const std::string realSessionFolder = ::realpath(sessionFolder.c_str(), buffer) ? buffer : sessionFolder;
  const std::string logfile = platform::Paths::standardize(node.logfile);
  // A record without a log path removes no log file, but the record itself is still deleted.
  const auto parent = node.logfile.empty() ? std::nullopt : logmanagerdetail::realParent(logfile);
  if (parent && platform::Paths::isInside(*parent, realSessionFolder) && !platform::Paths::hasDotDotComponent(logfile)) {
    for (const std::string& path : {logfile, logfile + ".summary", logfile + "_info"})
      if (logmanagerdetail::isRegularFile(path)) ::unlink(path.c_str());
  }

  auto& records = cached->second;
  if (const auto it = std::find(records.begin(), records.end(), node); it != records.end()) records.erase(it);
  // An emptied entry is dropped, so a later request for the day looks at the file again instead of
  // showing an empty list.
  if (records.empty()) mLogData_.erase(cached);

  const std::string path = mLogDumpPath_ + "/" + inFile + ".xml";
  // Taken before the read and held to the end, so that a writer using the same lock cannot add a
  // record between the read and the replacement, where it would be lost.
  const platform::LockedPlist::Lock lock(path, 0600);
  if (!lock.held()) return;
  const auto text = logmanagerdetail::readIndex(path);
  if (!text) return;
  // Matched as the viewer read it, but the other records are written back as they stand.
  const LogParseOperation stored(*text), read(*text, homeFolder_);
  if (!stored.parsedData() || !read.parsedData()) return;  // a damaged file is left for its owner to see
  const auto& shown = *read.parsedData();
  const auto it = std::find(shown.begin(), shown.end(), node);
  if (it == shown.end()) return;
  std::vector<LogNode> remaining = *stored.parsedData();
  // The position found in one list is used in the other: a match at index 2 of `shown` removes
  // index 2 of `remaining`.
  remaining.erase(remaining.begin() + (it - shown.begin()));
  // The file is unlinked here because writeToXMLFile does nothing for an empty list, which would
  // leave the last record in place.
  if (remaining.empty())
    ::unlink(path.c_str());
  else
    writeToXMLFile(inFile, remaining);
}

std::string LogManager::getXMLfromNodes(const std::vector<LogNode>& nodes) {
  std::string text = std::string(DailyLogIndexAppender::kDeclaration) + "\n<records>\n";
  for (const LogNode& node : nodes) text += node.flattenSelfToXML();
  return text + DailyLogIndexAppender::kClosing + "\n";
}

bool LogManager::writeToXMLFile(const std::string& name, const std::vector<LogNode>& nodes) const {
  if (nodes.empty()) return true;
  // A name containing a folder separator is refused before it is joined to the path, so the write
  // stays in the index folder.
  if (!platform::Paths::isSingleComponent(name + ".xml")) return false;
  return platform::SecureFile::writeAtomically(mLogDumpPath_ + "/" + name + ".xml", getXMLfromNodes(nodes), 0600)
      .ok();
}

// The table is matched on the whole name with letter case: "Scheduled Backup" gives "2", but
// "backup" falls through to "12", as unknown names do. "Local Restore" is the one name accepted in
// any case.
std::string LogManager::getOptypeForOperationName(std::string_view name) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"Backup", "1"},           {"Network drive backup", "1"},   {"Schedule", "2"},
      {"Schedule Backup", "2"},  {"Scheduled Backup", "2"},       {"Restore", "3"},
      {"Delete", "5"},           {"Rename", "6"},                 {"Continuous Backup", "7"},
      {"Archive Cleanup", "8"},  {"PutBack", "9"},                {"Schedule Restore", "11"},
      {"Local Backup", "13"},    {"Schedule Local Backup", "14"}, {"Local Scheduled Backup", "14"},
      {"Local Delete", "16"}};
  for (const auto& [known, code] : kCodes)
    if (name == known) return code;
  if (logmanagerdetail::lowerAscii(std::string(name)) == "local restore") return "15";
  return "12";
}

bool LogManager::needsOldLogs() const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(mLogDumpPath_, error))
    if (entry.path().filename().string().ends_with(".xml")) return false;
  // A folder that cannot be opened lists nothing, and so also counts as due.
  return true;
}

void LogManager::createOldLogs() {
  const TimePoint today = clock_->systemNow();
  // Both ends are included, so up to 31 days are tried. The limit is tested after a whole day: 48
  // records go on to the next day, and if that adds 5 the run stops at 53; exactly 50 goes on.
  for (int back = 0; back <= kOldLogsDays; ++back) {
    generateLogsforDate(dayName(today - back * logmanagerdetail::kDay));
    if (logLimit_ > kOldLogsRecordLimit) break;
  }
}

void LogManager::generateLogsforDate(const std::string& day) {
  const std::vector<LogNode> nodes = createNodesForDate(day);
  // The first record names the file for the whole day. The operations scanned never give type 7,
  // so the name has no "_cdp".
  if (!nodes.empty()) writeToXMLFile(nodes.front().logname, nodes);
}

std::vector<LogNode> LogManager::createNodesForDate(const std::string& day) {
  std::vector<LogNode> nodes;
  for (const char* operation : {"Backup", "Restore", "Delete", "Rename", "PutBack"}) {
    auto found = getNodesForOperation(operation, day);
    nodes.insert(nodes.end(), found.begin(), found.end());
  }
  return nodes;
}

std::vector<LogNode> LogManager::getNodesForOperation(const std::string& operation, const std::string& day) {
  const std::string folder = platform::Paths::parent(mLogDumpPath_) + "/" + operation;
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // A match anywhere in the name also lets in siblings such as ".summary" files; getLogDate
    // refuses them later because of the text after the time.
    if (name.find(day) != std::string::npos) paths.push_back(folder + "/" + name);
  }
  std::sort(paths.begin(), paths.end());
  return createNodesFromFileList(paths, operation);
}

std::vector<LogNode> LogManager::createNodesFromFileList(const std::vector<std::string>& paths,
                                                         const std::string& operation) {
  std::vector<LogNode> nodes;
  for (const std::string& path : paths) {
    // A log with a ".summary" beside it is passed over, as is a link or a folder.
    if (logmanagerdetail::exists(path + ".summary") || !logmanagerdetail::isRegularFile(path)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    long count = 0;
    bool success = false, scheduled = false;
    std::string line;
    while (std::getline(in, line)) {
      const std::string lower = logmanagerdetail::lowerAscii(line);
      if (operation == "Backup" || operation == "Restore") {
        // Matching lines are counted, not matches within a line, and the total becomes the
        // record's number of files.
        if (lower.find("file size:") != std::string::npos) ++count;
      } else if (operation == "Delete") {
        if (line.find("Deleted:") != std::string::npos) ++count;
      } else if (operation == "Rename") {
        if (lower.find("renamed ") != std::string::npos) ++count;
      } else if (operation == "PutBack") {
        if (lower.find("moved file") != std::string::npos) ++count;
      }
      if (lower.find("successfully") != std::string::npos) success = true;
      if (operation == "Backup" && logmanagerdetail::containsIgnoringCase(line, "mode : scheduled backup")) scheduled = true;
    }
    const std::string name = platform::Paths::lastComponent(path);
    const auto date = getLogDate(name);
    // A log that counted nothing, or whose name is not a date and time, makes no record.
    if (count == 0 || !date) continue;
    LogNode node;
    node.datetime = *date;
    node.logfile = path;
    node.optype = getOptypeForOperationName(scheduled ? "Schedule" : operation);
    node.files = std::to_string(count);
    node.status = success ? "Success" : "-----";
    node.duration = "--:--:--";
    // getLogName reads logfile and optype, so both must be set before this call.
    node.logname = node.getLogName();
    nodes.push_back(std::move(node));
    ++logLimit_;
  }
  return nodes;
}

std::optional<std::string> LogManager::getLogDate(std::string_view fileName) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  while (!fileName.empty() && fileName.front() == ' ') fileName.remove_prefix(1);
  while (!fileName.empty() && fileName.back() == ' ') fileName.remove_suffix(1);
  const std::string text(fileName);
  int month, day, year, hour, minute, second, used = 0;
  // %n stores how many characters were read and is not part of the returned count, hence 6.
  // Comparing it with the length refuses trailing text such as "_info". %2d accepts a sign, so
  // negative times are ruled out as well.
  if (std::sscanf(text.c_str(), "%2d-%2d-%4d-%2d-%2d-%2d%n", &month, &day, &year, &hour, &minute, &second,
                  &used) != 6 ||
      used != static_cast<int>(text.size()) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
    return std::nullopt;
  char out[64];
  // Hours 0 and 12 are both written as 12: 0 gives "12 AM", 12 gives "12 PM", and 14 gives "02
  // PM".
  std::snprintf(out, sizeof out, "%s %02d, %04d %02d:%02d:%02d %s", kMonths[month - 1], day, year,
                hour % 12 == 0 ? 12 : hour % 12, minute, second, hour < 12 ? "AM" : "PM");
  return std::string(out);
}

}  // namespace velmor
