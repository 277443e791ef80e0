#include "daemon/console/AutosyncPass.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/db/VDDatabaseWrapper.h"
#include "daemon/console/RecordPathForms.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace autosyncdetail {

constexpr const char* kNotSynced = "NA";

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Below the entry by whole components, or the entry itself.
bool isAtOrBelow(std::string_view path, std::string_view entry) {
  if (path == entry) return true;
  if (entry == "/") return !path.empty() && path.front() == '/';
  return path.size() > entry.size() && path.substr(0, entry.size()) == entry && path[entry.size()] == '/';
}

}  // namespace autosyncdetail

AutosyncPass::AutosyncPass(Presence presence, Now now)
    : presence_(std::move(presence)), now_(std::move(now)) {}

std::string AutosyncPass::dateText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

std::optional<std::chrono::system_clock::time_point> AutosyncPass::parseDateText(std::string_view text) {
  // Exactly "YYYY-MM-DD HH:MM:SS +HHMM".
  if (text.size() != 25) return std::nullopt;
  const std::string s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return std::nullopt;
        break;
      case 10:
      case 19:
        if (c != ' ') return std::nullopt;
        break;
      case 13:
      case 16:
        if (c != ':') return std::nullopt;
        break;
      case 20:
        if (c != '+' && c != '-') return std::nullopt;
        break;
      default:
        if (!digit) return std::nullopt;
    }
  }
  const auto num = [&](std::size_t at, std::size_t len) { return std::stoi(s.substr(at, len)); };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  const int offset = (num(21, 2) * 60 + num(23, 2)) * (s[20] == '-' ? -1 : 1);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) - std::chrono::minutes(offset);
}

long long AutosyncPass::wholeDays(std::chrono::system_clock::time_point since,
                                  std::chrono::system_clock::time_point now) {
  if (now < since) return -1;
  return std::chrono::duration_cast<std::chrono::hours>(now - since).count() / 24;
}

bool AutosyncPass::isUndeletable(std::string_view path) {
  for (const char* bad : {";", "=", "..", "./"})
    if (path.find(bad) != std::string_view::npos) return true;
  return false;
}

std::string AutosyncPass::highestMissing(const std::string& path, const std::string& entry) const {
  // Walk up while the parents are missing too, so a vanished folder is deleted once; never to the entry,
  // "/" or anything no longer than the entry.
  std::string highest = path;
  std::string current = path;
  while (true) {
    const std::string parent = platform::Paths::parent(current);
    if (parent == current || parent == entry || parent == "/" || parent.size() <= entry.size()) break;
    if (presence_(parent) != LocalPathPresence::State::missing) break;
    highest = parent;
    current = parent;
  }
  return highest;
}

void AutosyncPass::examine(const AutosyncPassInput& input, const std::string& entry, const Row& row,
                           VDDatabaseWrapper& db, std::set<std::string>& seen, AutosyncPassOutcome& outcome) {
  using State = LocalPathPresence::State;
  const bool autosync = input.mode == AutosyncPassInput::Mode::autosync;
  const std::string server = RecordPathForms::serverForm(row.filePath, input.storageService);
  const std::string local = RecordPathForms::removingMachineFolder(server, input.machineFolder);
  if (autosync && autosyncdetail::endsWith(local, ".idxlist")) return;

  const State state = presence_(local);
  if (input.examined) input.examined(local);
  if (state == State::unknown) return;
  const auto setSyncDate = [&](const std::string& value) {
    db.performUpdate("UPDATE FILE_TABLE SET SYNC_DATE=? WHERE FILEPATH=?", {value, row.filePath});
  };
  const auto now = now_();
  if (row.syncDate == autosyncdetail::kNotSynced) {
    if (state == State::missing) setSyncDate(dateText(now));
    return;
  }
  if (state == State::present) {
    setSyncDate(autosyncdetail::kNotSynced);
    return;
  }
  const auto since = parseDateText(row.syncDate);
  if (!since) {
    // A date that cannot be read starts the clock again rather than deleting at once.
    setSyncDate(dateText(now));
    return;
  }
  const long long days = wholeDays(*since, now);
  if (days < 0 || days < input.numberOfDays) return;

  std::string chosen = local;
  if (autosync && !input.machineFolder.empty() && autosyncdetail::isAtOrBelow(local, entry))
    chosen = highestMissing(local, entry);
  chosen = RecordPathForms::addingMachineFolder(chosen, input.machineFolder);
  if (seen.insert(chosen).second) outcome.chosen.push_back(chosen);
  ++outcome.chosenCount;
}

AutosyncPassOutcome AutosyncPass::run(const AutosyncPassInput& input) {
  AutosyncPassOutcome outcome;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(input.recordDatabase, ec)) return outcome;
  VDDatabaseWrapper db;
  std::string error;
  db.openDatabaseAtPath(platform::Paths::parent(input.recordDatabase),
                        platform::Paths::lastComponent(input.recordDatabase), &error);
  const auto total = db.intForQuery("SELECT COUNT(*) FROM FILE_TABLE");
  if (!error.empty() || !total) {
    db.closeDatabase();
    return outcome;
  }
  outcome.opened = true;
  const bool autosync = input.mode == AutosyncPassInput::Mode::autosync;
  std::set<std::string> seen;
  db.beginTransaction();
  for (const std::string& entry : input.backupSet) {
    if (entry.empty() || entry.front() != '/') continue;
    if (presence_(entry) != LocalPathPresence::State::present) continue;
    if (autosync && !autosyncdetail::isFolder(entry)) continue;
    // Exact, case-sensitive prefix with the separator: "Docs" never takes "Docs2", and "%" or "_" in a
    // name are plain characters.
    const std::string own = RecordPathForms::recordForm(
        RecordPathForms::addingMachineFolder(entry == "/" ? "" : entry, input.machineFolder),
        input.storageService);
    const std::string below = own + "\\";
    std::string sql = "SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE WHERE (substr(FILEPATH,1,length(?1))=?1";
    sql += autosync ? ")" : " OR FILEPATH=?2)";
    sql += " AND (?3 IS NULL OR BKSET_LMD IS NULL OR BKSET_LMD<>?3) ORDER BY FILEPATH";
    std::vector<Row> rows;
    if (auto result = db.performQuery(sql, {below, own, input.backupTimestamp})) {
      while (result->next())
        rows.push_back({result->stringForColumnIndex(0), result->stringForColumnIndex(1)});
      result->close();
    }
    for (const Row& row : rows) examine(input, entry, row, db, seen, outcome);
  }
  db.commitTransaction();
  outcome.recordCount = *total;
  outcome.share =
      outcome.chosenCount > 0 && outcome.recordCount > 0
          ? static_cast<double>(outcome.chosenCount) * 100.0 / static_cast<double>(outcome.recordCount)
          : 0.0;
  outcome.withinLimit =
      std::isfinite(outcome.share) && static_cast<double>(input.percentage) >= outcome.share;
  db.closeDatabase();
  for (const std::string& path : outcome.chosen)
    if (!isUndeletable(path)) outcome.deletable.push_back(path);
  return outcome;
}

}  // namespace velmor::daemon
