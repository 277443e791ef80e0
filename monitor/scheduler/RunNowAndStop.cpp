#include "monitor/scheduler/RunNowAndStop.h"

#include <sys/stat.h>

#include <utility>

#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace {

std::string textOf(const platform::PlistDict& dict, const std::string& key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

bool has(const platform::PlistDict& dict, const std::string& key) { return dict.find(key) != dict.end(); }

bool exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// The profile's own schedule-state file: whole, atomic, never through a link.
bool writeOwn(const std::string& path, const std::string& text) {
  return !path.empty() && platform::SecureFile::writeAtomically(path, text, 0600).ok();
}

}  // namespace

RunNowAndStop::RunNowAndStop(Options options, const SchedulerPathTable& paths, ScheduleStore& store)
    : options_(std::move(options)), paths_(paths), store_(store) {
  if (!options_.clock) options_.clock = platform::Clock::real();
}

void RunNowAndStop::trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

std::optional<platform::PlistDict> RunNowAndStop::loginDetails() const {
  const std::string path = paths_.pathForApplicationFile(SchedulerPathTable::kLoginDetails);
  if (!exists(path)) return std::nullopt;
  return platform::PropertyList::readDictionary(path);
}

bool RunNowAndStop::planIsReadOnly(const std::string& account) const {
  if (options_.planFileFormat.empty() || account.empty()) return false;
  const auto plan = platform::PropertyList::readDictionary(
      platform::Paths::standardize(platform::format(options_.planFileFormat, account)));
  return plan && textOf(*plan, "plan_type") == "Unlimited" && textOf(*plan, "access_type") == "ReadOnly";
}

std::optional<RunNowAndStop::Item> RunNowAndStop::backupNow() {
  trace("Start of scheduleImmeadiateBackup In SchedulerController");
  const auto details = loginDetails();
  if (!details) return std::nullopt;
  Item item(std::chrono::floor<std::chrono::seconds>(options_.clock->systemNow()) + std::chrono::seconds(45));
  item.setFrequency(Item::kImmediate);
  item.setScheduleType(0);
  item.setStatus(Item::kScheduled);
  item.setDisplayDesktopNotification(true);
  item.setUserAtServer(textOf(*details, "UserAtServer"));
  // The job is this monitor's user's: the daemon takes changes of its own profile's jobs only, labelled
  // "<account>: <profile>", and the application's sign-in names no profile in its details.
  item.setUsername(textOf(*details, "Username") + ": " + store_.consoleUser());
  item.setProfileName(store_.consoleUser());
  item.setServerName(textOf(*details, "serverName"));
  item.setVelmorUserName(textOf(*details, "Username"));
  item.setSSL(textOf(*details, "SSL"));
  item.setPassword("");

  const std::string account = [&] {
    const auto cut = item.username().find(": ");
    return cut == std::string::npos ? item.username() : item.username().substr(0, cut);
  }();
  const std::string multiple = paths_.pathForApplicationFile(SchedulerPathTable::kMultiplePCState);
  if (exists(multiple)) {
    if (const auto settings = platform::PropertyList::readDictionary(multiple)) {
      auto it = settings->find(item.velmorUserName());
      if (it != settings->end() && it->second.asDict()) {
        const auto& entry = *it->second.asDict();
        const std::string mode = textOf(entry, "EnableMultipleMacBackupKey");
        const std::string folder = textOf(entry, "MultipleMacFolderName");
        if (mode == "1") item.setDestination(folder.empty() ? "MyDunmeer" : folder);
        if (mode == "2") item.setDestination("MyDunmeer");
      }
    }
  }
  if (item.quotaServername().empty()) {
    if (has(*details, "quotaServername"))
      item.setQuotaServerName(textOf(*details, "quotaServername"));
    else
      item.setQuotaServerName(textOf(*details, textOf(*details, "DunmeerUserName")));
  }
  for (const Item& other : store_.configuredSchedules()) {
    if (other.velmorUserName() != item.velmorUserName()) continue;
    item.setSendEmailNotification(other.sendEmailNotification());
    item.setEmailids(other.emailids());
    item.setNotifyOnFailure(other.notifyOnFailure());
    item.setSendLogExtract(other.sendLogExtract());
    break;
  }

  const std::string setFormat = paths_.pathForApplicationFile(SchedulerPathTable::kBackupSet);
  const std::string setFile = setFormat.empty() ? std::string() : platform::format(setFormat, account);
  const auto set = exists(setFile) ? platform::PropertyList::readFile(setFile) : std::nullopt;
  if (!set || !set->asArray() || set->asArray()->empty()) {
    if (options_.ask) options_.ask(kNoBackupSet, "OK", std::nullopt);
    return std::nullopt;
  }
  item.setProcessReferenceFile(setFile);
  if (!store_.velmoraddSchedulerDetails(item)) return std::nullopt;
  if (options_.showScheduledWindow) options_.showScheduledWindow(kScheduledText);
  return item;
}

bool RunNowAndStop::sendStopRequest() {
  // The scheduler-state file is the daemon's, which hears of the stop from the request itself.
  if (!options_.linkUp || !options_.linkUp() || !options_.sendStop) {
    trace("The stop of the scheduled job was not sent: the daemon is not connected");
    return false;
  }
  if (options_.sendStop()) return true;
  trace("The stop of the scheduled job was not sent");
  return false;
}

bool RunNowAndStop::stopRunningSchedule(
    const std::vector<Item>& rows, std::optional<std::size_t> selected,
    const std::function<int(const std::string&, const std::string&, const std::optional<std::string>&)>& askSheet) {
  trace("Start of stopRunningSchedule In SchedulerController");
  std::optional<Item> target;
  for (const Item& row : rows)
    if (row.status() == Item::kInProgress) {
      target = row;
      break;
    }
  if (!target && selected && *selected < rows.size()) target = rows[*selected];
  bool stopped = false;
  if (target && askSheet) {
    if (target->status() == Item::kInProgress) {
      if (askSheet(kStopQuestion, "Proceed", std::string("Cancel")) == 1) stopped = sendStopRequest();
    } else {
      askSheet(kSelectRunning, "OK", std::nullopt);
    }
  }
  trace("Exit of stopRunningSchedule In SchedulerController");
  return stopped;
}

bool RunNowAndStop::stopSchedulerSubmenu() {
  if (!options_.ask || options_.ask(kStopQuestion, "Yes", std::string("No")) != 1) return false;
  if (!sendStopRequest()) return false;
  if (!writeOwn(options_.schedulesStatusFile, "1")) trace("The schedules state could not be written");
  if (options_.resetProgressWindow) options_.resetProgressWindow();
  return true;
}

bool RunNowAndStop::stopScheduleFromMenu(const std::optional<Item>& selected) {
  trace("Start of stopRunningSchedule In SchedulerController");
  bool stopped = false;
  if (selected && options_.ask) {
    if (selected->status() == Item::kInProgress) {
      if (options_.ask(kStopQuestion, "Yes", std::string("No")) == 1) stopped = sendStopRequest();
    } else {
      options_.ask(kSelectRunning, "OK", std::nullopt);
    }
  }
  trace("Exit of stopRunningSchedule In SchedulerController");
  return stopped;
}

}  // namespace velmor::monitor
