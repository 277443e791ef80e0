#include "monitor/shell/MonitorLogView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace velmor::monitor {
namespace logview_detail {

struct Slot {
  const char* name;
  const char* code;
};
constexpr Slot kSlotTable[MonitorLogView::kSlots] = {{"Backup", "1"},           {"Restore", "3"},
                                                     {"Schedule Backup", "2"},  {"Schedule Restore", "11"},
                                                     {"Local Backup", "13"},    {"Local Restore", "15"}};

std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) return value.dump();
  return {};
}

std::string textAt(const nlohmann::json& notice, const char* key) {
  auto it = notice.find(key);
  return it == notice.end() ? std::string() : textOf(*it);
}

std::string textAt(const platform::PlistDict& notice, const char* key) {
  auto it = notice.find(key);
  if (it == notice.end()) return {};
  if (it->second.isString()) return it->second.stringValue();
  if (it->second.isInteger()) return std::to_string(it->second.intValue());
  return {};
}

// The last path component, when it is a name a file directly in the folder can have.
std::optional<std::string> plainName(const std::string& text) {
  const std::string name = text.substr(text.find_last_of('/') == std::string::npos ? 0 : text.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}

// Removes a regular file of that name in the open folder; a link or anything else stays.
bool removeRegular(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace logview_detail

using namespace logview_detail;

MonitorLogView::MonitorLogView(std::string sessionLogsFolder, std::function<void(const std::string&)> trace)
    : folder_(std::move(sessionLogsFolder)), trace_(std::move(trace)) {}

std::size_t MonitorLogView::slotOf(const std::string& code, const std::string& name) {
  for (std::size_t i = 0; i < kSlots; ++i)
    if (code.empty() ? name == kSlotTable[i].name : code == kSlotTable[i].code) return i;
  return 0;
}

std::string MonitorLogView::codeOf(const std::string& name) {
  for (const Slot& slot : kSlotTable)
    if (name == slot.name) return slot.code;
  return {};
}

void MonitorLogView::receivelogNotification(const nlohmann::json& notice) {
  if (!notice.is_object()) return;
  receive({textAt(notice, "logfile"), textAt(notice, "logFilePath"), textAt(notice, "OperationCode"),
           textAt(notice, "opType"), textAt(notice, "StartTime"), textAt(notice, "TotalFileCount"),
           textAt(notice, "Status")});
}

void MonitorLogView::receivelogNotification(const platform::PlistDict& notice) {
  receive({textAt(notice, "logfile"), textAt(notice, "logFilePath"), textAt(notice, "OperationCode"),
           textAt(notice, "opType"), textAt(notice, "StartTime"), textAt(notice, "TotalFileCount"),
           textAt(notice, "Status")});
}

void MonitorLogView::receive(const Notice& notice) {
  Row row;
  row.logname = notice.logfile;
  row.logfile = notice.logFilePath;
  row.optype = notice.code.empty() ? codeOf(notice.name) : notice.code;
  row.datetime = notice.startTime;
  row.files = notice.files;
  row.status = notice.status == "Inprogress" ? "In Progress" : notice.status;
  const std::size_t index = slotOf(notice.code, notice.name);
  if (notice.status == "Inprogress") {
    slots_[index] = std::move(row);
  } else if (notice.status == "Cleanup") {
    // The two schedule slots stay.
    for (std::size_t i : {0, 1, 4, 5}) slots_[i].reset();
  } else {
    slots_[index].reset();
  }
}

void MonitorLogView::removeInprogressLog() {
  if (removedCalledOnce_) return;
  inProgressOperations_.clear();
  removedCalledOnce_ = true;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (!slots_[i]) continue;
    inProgressOperations_.push_back(kSlotTable[i].name);
    slots_[i].reset();
  }
}

bool MonitorLogView::deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation) {
  const auto name = plainName(textOf(logFile));
  if (!name) {
    if (trace_) trace_("DeleteLog: no plain log name given");
    return false;
  }
  // The index of finished logs comes with the log view itself; until then the live rows are the records.
  const std::string code = codeOf(textOf(operation));
  for (auto& row : slots_)
    if (row && row->optype == code && plainName(row->logfile) == name) row.reset();
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  const bool removed = removeRegular(folder, *name);
  if (removed) {
    removeRegular(folder, *name + ".summary");
    removeRegular(folder, *name + "_info");
  } else if (trace_) {
    trace_("DeleteLog: " + *name + " is not a session log of the folder");
  }
  ::close(folder);
  return removed;
}

}  // namespace velmor::monitor
