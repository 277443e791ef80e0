/*
 * Turns the names in a log folder into dated rows and removes the files of chosen rows. Listing
 * runs each name through the row parser, which hands the date part to the time parser, and sorts
 * at the end; nothing inside the files is read.
 */
#include "monitor/commands/SessionLogRows.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace velmor::monitor {

std::optional<std::time_t> SessionLogRows::startTimeOf(const std::string& part) {
  for (const char* format : {"%m-%d-%Y-%H-%M-%S", "%m-%d-%Y-%H-%M"}) {
    std::tm tm{};
    const char* end = ::strptime(part.c_str(), format, &tm);
    // The whole part must be used up: "01-02-2024-03-04.log" stops at ".log" and gives no time.
    if (!end || *end != '\0') continue;
    // Lets mktime work out daylight saving; 0 would put summer times an hour off where clocks
    // change.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t != static_cast<std::time_t>(-1)) return t;
  }
  return std::nullopt;
}

std::optional<SessionLogRows::Row> SessionLogRows::rowOf(const std::string& folder, const std::string& name) {
  if (name.empty() || name.front() == '.') return std::nullopt;
  Row row;
  row.filepath = folder + "/" + name;
  const std::size_t blank = name.find(' ');
  row.description = name.substr(0, blank);
  if (blank != std::string::npos) {
    // A run of blanks counts as one separator: "Backup  01-02-2024-03-04 x" gives "Backup" and the
    // time of the middle part.
    const std::size_t from = name.find_first_not_of(' ', blank);
    if (from != std::string::npos) {
      const std::size_t to = name.find(' ', from);
      row.startTime = startTimeOf(name.substr(from, to == std::string::npos ? std::string::npos : to - from));
    }
  }
  return row;
}

void SessionLogRows::sortByDate(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.startTime && b.startTime) return *a.startTime > *b.startTime;
    if (a.startTime != b.startTime) return a.startTime.has_value();
    return a.filepath < b.filepath;
  });
}

std::vector<SessionLogRows::Row> SessionLogRows::reloadSessionLogs(const std::string& folder) {
  std::vector<Row> rows;
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return rows;
  while (const dirent* entry = ::readdir(dir))
    if (auto row = rowOf(folder, entry->d_name)) rows.push_back(std::move(*row));
  ::closedir(dir);
  sortByDate(rows);
  return rows;
}

void SessionLogRows::deleteSelected(std::vector<Row>& rows, const std::vector<int>& selected,
                                    const std::function<bool(const std::string&)>& remove) {
  std::set<std::size_t> gone;
  for (int index : selected) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) continue;
    const std::string& path = rows[index].filepath;
    // A row is marked only if its file went, and rows are dropped after the loop, so the remaining
    // indices still fit the list. With rows 0 to 3 and {1, 3, 9} selected, 9 is skipped; if
    // removing 3 fails, rows 0, 2 and 3 stay.
    if (remove ? remove(path) : ::unlink(path.c_str()) == 0) gone.insert(static_cast<std::size_t>(index));
  }
  std::vector<Row> kept;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!gone.count(i)) kept.push_back(std::move(rows[i]));
  rows = std::move(kept);
}

}  // namespace velmor::monitor
