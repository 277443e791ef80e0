#include "common/logging/LogViewRows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "common/foundation/FixedDateReader.h"
#include "common/foundation/LocaleDates.h"
#include "common/foundation/TextDecoding.h"
#include "common/logging/LogManager.h"
#include "platform/SecureFile.h"

namespace velmor {
namespace logviewrowsdetail {

struct Slot {
  const char* name;
  const char* code;
};
constexpr Slot kSlotTable[LogViewRows::kSlots] = {{"Backup", "1"},           {"Restore", "3"},
                                                  {"Schedule Backup", "2"},  {"Schedule Restore", "11"},
                                                  {"Local Backup", "13"},    {"Local Restore", "15"}};

// Texts with numbers compared by value ("9" before "10").
bool numericLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const auto x = std::strtoull(a.substr(i, ei - i).c_str(), nullptr, 10);
      const auto y = std::strtoull(b.substr(j, ej - j).c_str(), nullptr, 10);
      if (x != y) return x < y;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace logviewrowsdetail

int LogViewRows::operationCodeForOp(std::string_view code) {
  for (int slot = 0; slot < kSlots; ++slot)
    if (code == logviewrowsdetail::kSlotTable[slot].code) return slot;
  return 0;
}

int LogViewRows::opCodeForOp(std::string_view name) {
  for (int slot = 0; slot < kSlots; ++slot)
    if (name == logviewrowsdetail::kSlotTable[slot].name) return slot;
  return 0;
}

const char* LogViewRows::slotName(int slot) {
  return slot >= 0 && slot < kSlots ? logviewrowsdetail::kSlotTable[slot].name : "";
}

std::string LogViewRows::getOperationName(std::string_view code, const std::string& fullName) {
  static const char* const kNames[] = {"Backup",       "Backup",  "Restore",        "Search",
                                       "Delete",       "Rename",  "Continuous Data Protection",
                                       "Archive Cleanup", "Putback", "Archive Cleanup", "Restore",
                                       "Sync",         "Local Backup", "Local Backup", "Local Restore",
                                       "Local Delete"};
  const long value = std::strtol(std::string(code).c_str(), nullptr, 10);
  if (value >= 1 && value <= 16) return kNames[value - 1];
  if (value == 18) return "Delete";
  return fullName;
}

std::optional<LogViewRows::TimePoint> LogViewRows::readDate(std::string_view text, const std::string& localeId) {
  constexpr const char* kPattern = "MMM dd, yyyy hh:mm:ss a";
  // The usual shape is read by hand; the locale-aware reader takes every other.
  if (auto date = FixedDateReader::read(text, "en_US")) return date;
  if (auto date = FixedDateReader::read(text, localeId)) return date;
  if (auto date = LocaleDates::parseDate(text, kPattern, "en_US")) return date;
  if (auto date = LocaleDates::parseDate(text, kPattern, localeId)) return date;
  return LocaleDates::parseDate(text, "LLL dd, yyyy hh:mm:ss a", localeId);
}

std::optional<LogViewRows::TimePoint> LogViewRows::dateOf(const LogNode& node) {
  const auto found = dates_.find(node.datetime);
  if (found != dates_.end()) return found->second;
  if (dates_.size() > 100'000) dates_.clear();
  return dates_[node.datetime] = readDate(node.datetime, localeId_);
}

bool LogViewRows::receivelogNotification(const std::map<std::string, std::string>& notice) {
  const auto value = [&notice](const char* key) -> std::optional<std::string> {
    const auto it = notice.find(key);
    return it == notice.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const auto logfile = value("logfile");
  if (!logfile) return false;
  const auto code = value("OperationCode");
  const std::string name = value("opType").value_or("");
  const std::string status = value("Status").value_or("");
  LogNode node;
  node.logfile = value("logFilePath").value_or("");
  node.optype = code ? *code : LogManager::getOptypeForOperationName(name);
  node.datetime = value("StartTime").value_or("");
  node.files = value("TotalFileCount").value_or("");
  node.status = status == "Inprogress" ? kLiveStatus : status;
  node.duration = "--:--:--";
  node.logname = *logfile;
  rows_.clear();
  const int slot = code ? operationCodeForOp(*code) : opCodeForOp(name);
  if (status == "Inprogress") {
    slots_[slot] = std::move(node);
  } else if (status == "Cleanup") {
    for (const int cleared : {0, 1, 4, 5}) slots_[cleared].reset();
  } else {
    slots_[slot].reset();
  }
  return true;
}

bool LogViewRows::removeInprogressLog() {
  if (removedCalledOnce_) return false;
  inProgressOperations_.clear();
  removedCalledOnce_ = true;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!slots_[slot]) continue;
    inProgressOperations_.push_back(slotName(slot));
    slots_[slot].reset();
  }
  rows_.clear();
  return true;
}

void LogViewRows::xmlParsed(std::vector<LogNode> records) {
  if (rows_.empty()) {
    rows_ = std::move(records);
    return;
  }
  rows_.insert(rows_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

void LogViewRows::putLiveRowsOnTop(const std::function<bool(const LogNode&, const LogNode&)>& before) {
  std::vector<LogNode> live;
  for (const auto& slot : slots_)
    if (slot && std::find(rows_.begin(), rows_.end(), *slot) == rows_.end()) live.push_back(*slot);
  std::stable_sort(live.begin(), live.end(), before);
  rows_.insert(rows_.begin(), live.begin(), live.end());
}

void LogViewRows::displayLogsView() {
  // Records whose date cannot be read go last.
  const auto newerFirst = [this](const LogNode& a, const LogNode& b) {
    const auto x = dateOf(a), y = dateOf(b);
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x > *y;
  };
  std::erase_if(rows_, [](const LogNode& node) { return isLive(node); });
  // Each date is read (or looked up) once, not once per comparison.
  std::vector<std::pair<std::optional<TimePoint>, std::size_t>> keys;
  keys.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) keys.emplace_back(dateOf(rows_[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
    return *a.first > *b.first;
  });
  // The order applied in place, one cycle of the permutation at a time: every row moves once and no second
  // list of rows is made.
  std::vector<bool> placed(rows_.size(), false);
  for (std::size_t start = 0; start < rows_.size(); ++start) {
    if (placed[start] || keys[start].second == start) continue;
    LogNode held = std::move(rows_[start]);
    std::size_t at = start;
    for (std::size_t from = keys[at].second; from != start; from = keys[at].second) {
      rows_[at] = std::move(rows_[from]);
      placed[at] = true;
      at = from;
    }
    rows_[at] = std::move(held);
    placed[at] = true;
  }
  putLiveRowsOnTop(newerFirst);
}

void LogViewRows::sortBy(Column column, bool ascending) {
  using logviewrowsdetail::numericLess;
  const auto less = [this, column](const LogNode& a, const LogNode& b) {
    switch (column) {
      case Column::operation:
        return getOperationName(a.optype, fullName_) < getOperationName(b.optype, fullName_);
      case Column::dateTime: {
        const auto x = dateOf(a), y = dateOf(b);
        if (!x || !y) return !x.has_value() && y.has_value();
        return *x < *y;
      }
      case Column::duration:
        return numericLess(a.duration, b.duration);
      case Column::status:
        return a.status < b.status;
      case Column::files:
        return numericLess(a.files, b.files);
    }
    return false;
  };
  const auto ordered = [&](const LogNode& a, const LogNode& b) { return ascending ? less(a, b) : less(b, a); };
  std::erase_if(rows_, [](const LogNode& node) { return isLive(node); });
  std::stable_sort(rows_.begin(), rows_.end(), ordered);
  putLiveRowsOnTop(ordered);
}

std::vector<LogNode> LogViewRows::deletableRows(std::vector<std::size_t> indexes) const {
  std::sort(indexes.begin(), indexes.end(), std::greater<>());
  std::vector<LogNode> out;
  for (const std::size_t index : indexes)
    if (index < rows_.size() && !isLive(rows_[index])) out.push_back(rows_[index]);
  return out;
}

std::optional<LogViewRows::ShownLog> LogViewRows::loadTextView(const std::string& path) {
  platform::SecureFile::Status status;
  const auto fd = platform::SecureFile::openForReading(path, &status);
  if (!fd) return std::nullopt;
  std::string bytes(kShownLogBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got <= kShownLogBytes) return ShownLog{TextDecoding::decodeUtf8OrEightBit(bytes), false};
  bytes.resize(kShownLogBytes);
  // A character cut at the end of the shown part does not make the whole part unreadable.
  const auto check = TextDecoding::checkUtf8(bytes);
  if (!check.valid) return ShownLog{" ", true};
  bytes.resize(bytes.size() - check.incompleteTail);
  return ShownLog{bytes + kClipMark, true};
}

}  // namespace velmor
