#include "monitor/shell/VelmorMonitorController.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <QSettings>
#include <QStringList>

#include "common/apphelpers/DKLogger.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace controller_detail {

// The profile this monitor serves: the user of the process's own uid.
std::string ownUserName() {
  if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
  return {};
}

std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace controller_detail

VelmorMonitorController::VelmorMonitorController(Options options)
    : options_(std::move(options)), commands_(options_.files, options_.texts, *this), dispatch_(*this) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (options_.loginDetailsPath.empty())
    options_.loginDetailsPath = platform::Paths::standardize(DKLocalizedString("LastUserLoginDetailsFilePath"));
  if (!options_.tray) options_.tray = TrayIcon::system();
}

VelmorMonitorController::~VelmorMonitorController() {
  if (logViewTimer_) logViewTimer_->cancel();
  auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
}

void VelmorMonitorController::observeNotifications() {
  auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
  using Note = platform::DistributedNotificationCenter::Notification;
  const std::pair<const char*, std::function<void(const Note&)>> table[] = {
      {"EnablePreferencesNotification", [this](const Note&) { enablePreferences(); }},
      {"DisablePreferencesNotification", [this](const Note&) { disablePreferences(); }},
      {"setPermissionsToRootFolder", [this](const Note&) { if (link_) link_->changePermission(); }},
      {"changeLanguage", [this](const Note& note) { changeLanguage(note.userInfo); }},
      {"ReloadPreferences", [this](const Note&) { setStatusMenuIconForState(0); }},
      {"OpenPreferencesNotification", [this](const Note&) { OpenPreferences(); }},
      {"ManageScheduledJobsNotification", [this](const Note&) { manageSchedules(); }},
      {"ViewLogs", [this](const Note&) { notAvailable("viewSessionLog:"); }},
      {"ShowSchedulerProgress", [this](const Note&) { notAvailable("showSchedulerProgress:"); }},
      {"refreshBatteryStatus", [this](const Note&) { notAvailable("refreshBatteryStatus:"); }},
      {"setRemoteManage", [this](const Note&) { notAvailable("checkForTotalQuota:"); }},
      {"ScheduleProgress", [](const Note&) {}},
  };
  for (const auto& [key, handler] : table) {
    const std::string name = options_.notificationName ? options_.notificationName(key) : DKLocalizedString(key);
    if (auto token = center.observe(name, handler, platform::DispatchQueue::main())) observers_.push_back(token);
  }
}

void VelmorMonitorController::changeLanguage(const platform::PlistDict& userInfo) {
  const std::string account = userDetails_ ? controller_detail::textOf(*userDetails_, "VelmorUsername") : std::string();
  auto languages = MonitorCommands::languagesForChange(controller_detail::textOf(userInfo, "userName"),
                                                       controller_detail::textOf(userInfo, "language"), account);
  if (!languages || account.empty()) return;
  QSettings settings;
  QStringList list;
  for (const auto& language : *languages) list << QString::fromStdString(language);
  settings.setValue(QStringLiteral("AppleLanguages"), list);
  settings.sync();
  if (options_.applicationRuns && options_.applicationRuns() && options_.relaunchWithLanguages)
    options_.relaunchWithLanguages(*languages);
}

void VelmorMonitorController::trace(const std::string& line) const {
  if (options_.trace)
    options_.trace(line);
  else
    app::DKLogger::logMonitorTrace(line);
}

void VelmorMonitorController::notAvailable(const std::string& operation) const {
  trace(operation + " not available in this build");
}

std::optional<platform::PlistDict> VelmorMonitorController::readLoginDetails() const {
  struct stat info {};
  if (::stat(options_.loginDetailsPath.c_str(), &info) != 0) return std::nullopt;
  return platform::PropertyList::readDictionary(options_.loginDetailsPath);
}

void VelmorMonitorController::awakeFromNib() {
  loggedInProfile_ = controller_detail::ownUserName();
  monitorLaunched_ = true;
  isSchedulePaused_ = false;
  observeNotifications();
  StatusItem::Callbacks callbacks;
  callbacks.menuWillOpen = [this](QMenu& menu) { menuWillOpen(menu); };
  callbacks.menuNeedsUpdate = [this](QMenu& menu) { menuNeedsUpdate(menu); };
  callbacks.picked = [this](int tag, const std::string& title) { picked(tag, title); };
  statusItem_ = std::make_unique<StatusItem>(std::move(options_.tray), options_.texts.applicationFullName, callbacks);
  jobs_ = std::make_unique<ScheduledJobCommands>(*this, options_.files.schedulesStateFile);
  // Without a tray the link, the timers and the files go on.
  if (!statusItem_->tray().isAvailable()) trace("No system tray: the status item is not shown\n");

  userDetails_ = readLoginDetails();
  if (userDetails_) {
    enablePreferences();
  } else {
    for (int tag : {kSchedulesItemTag, kProtectionItemTag, kWebAccessItemTag}) statusItem_->item(tag)->setEnabled(false);
  }
  trace("Start of awakeFromNib");
  setStatusMenuIconForState(0);
  commands_.applySchedulesState();
  isOperationInProgress_ = false;
  trace("Exit of awakeFromNib");
  commands_.actOnStartFiles(userDetails_.has_value());

  logViewTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  logViewTimer_->setEventHandler([this] { commands_.shouldShowLogView(); });
  logViewTimer_->setTimer(std::chrono::seconds(1));
  logViewTimer_->resume();
  commands_.reportFinishedSilentInstall();
}

void VelmorMonitorController::enablePreferences() {
  userDetails_ = readLoginDetails();
  if (!userDetails_) return;
  previouslyLoggedInUser_ = controller_detail::textOf(*userDetails_, "VelmorUsername");
  // Each sign-in makes a new connection.
  MonitorDaemonLink::Context context;
  context.profileName = loggedInProfile_;
  context.accountUserName = [this] { return previouslyLoggedInUser_; };
  context.consoleUserName = [this] { return loggedInProfile_; };
  context.isDedupServer = [this] { return userDetails_ && controller_detail::textOf(*userDetails_, "dedup") == "on"; };
  link_.reset();
  link_ = std::make_unique<MonitorDaemonLink>(options_.link, std::move(context), dispatch_);
  link_->connectToDaemon();
  // The account's items: progress while one of its operations runs outside the application, the plan's
  // upgrade offers, and the storage service's own items.
  const std::string velmorUser = previouslyLoggedInUser_;
  const bool storage = isZTSUser(velmorUser);
  const std::string account = storage ? controller_detail::textOf(*userDetails_, "Username") : velmorUser;
  const auto currentJobs =
      platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(resource("CurrentJobs"), std::string("%@"))));
  StatusMenuRules::SignInInputs in;
  in.storageServiceAccount = storage;
  in.anyPlanFlag = mIsPersonalUser_ || mIsBusinessUser_ || mIsUnlimitedUser_;
  in.operationRunning = StatusMenuRules::isAnyOperationRunningForUser(currentJobs ? &*currentJobs : nullptr, account);
  in.applicationRunning = options_.applicationRuns && options_.applicationRuns();
  const auto items = StatusMenuRules::signIn(in);
  statusItem_->item(kProgressItemTag)->setEnabled(items.progressEnabled);
  if (items.upgradeItemsShown) {
    statusItem_->item(kUpgradePlanItemTag)->setVisible(true);
    statusItem_->item(kUpgradeSecondItemTag)->setVisible(true);
    upgradeButtonShown_ = true;
  } else {
    statusItem_->item(kUpgradePlanItemTag)->setVisible(false);
    const std::string typePath = platform::Paths::standardize(platform::format(resource("AccountTypeFilePath"), velmorUser));
    upgradeButtonShown_ = StatusMenuRules::upgradeButtonShown(platform::SecureFile::readAll(typePath), mIsUnlimitedUser_);
  }
  statusItem_->item(kWebAccessItemTag)->setVisible(items.webAccessShown);
  statusItem_->item(kProtectionItemTag)->setVisible(items.protectionShown);
  statusItem_->item(kProtectionItemTag)->setEnabled(items.protectionShown);
  for (int tag : {kStatusWindowItemTag, kSchedulesItemTag, kWebAccessItemTag}) statusItem_->item(tag)->setEnabled(true);
}

std::string VelmorMonitorController::resource(const std::string& key) const {
  return options_.resourceValue ? options_.resourceValue(key) : DKLocalizedString(key);
}

bool VelmorMonitorController::isZTSUser(const std::string& account) const {
  if (account.empty()) return false;
  struct stat info {};
  const std::string path = platform::Paths::standardize(platform::format(resource("ZtsUserDetails"), account));
  return ::stat(path.c_str(), &info) == 0;
}

void VelmorMonitorController::disablePreferences() {
  // The link stays: the daemon still speaks to the profile's monitor.
  resetMonitorUI();
}

void VelmorMonitorController::resetMonitorUI() {
  setStatusMenuToolTipWithMessage(options_.texts.applicationFullName);
  setStatusMenuIconForState(0);
}

void VelmorMonitorController::setStatusMenuToolTipWithMessage(const std::string& message) {
  statusItem_->setToolTip(message);
}

void VelmorMonitorController::showPopOverMessegeWithContent(const std::string& text) {
  popovers_.push_back(text);
  notAvailable("showPopOverMessegeWithContent:");
}

void VelmorMonitorController::setSchedulerItemTitle(int tag, const std::string& title) {
  if (QAction* item = statusItem_->item(tag)) item->setText(QString::fromStdString(title));
}

bool VelmorMonitorController::sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) {
  return link_ && link_->sendDataToDaemonForCoreOperationWithDetails(details, action);
}

bool VelmorMonitorController::sendData(const nlohmann::json& message, int tag) {
  return link_ && link_->sendData(message, tag);
}

void VelmorMonitorController::SCpauseresume(int senderTag) {
  // The view does not wait for the daemon's confirmation.
  if (senderTag == 1) {
    sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kPause);
    receivedPauseForScheduleOperationWithData();
  } else {
    sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kResume);
    resetViewAfterPauseForScheduleOperationWithData();
  }
}

void VelmorMonitorController::receivedPauseForScheduleOperationWithData() {
  isSchedulePaused_ = true;
  setSchedulerItemTitle(kPauseResumeItemTag, "Resume the scheduled job");
  setStatusMenuIconForState(2);
  setStatusMenuToolTipWithMessage("Your scheduled job is paused.");
}

void VelmorMonitorController::resetViewAfterPauseForScheduleOperationWithData() {
  isSchedulePaused_ = false;
  setSchedulerItemTitle(kPauseResumeItemTag, "Pause the scheduled job");
  setStatusMenuIconForState(0);
}

void VelmorMonitorController::setStatusMenuIconForState(int state) {
  // The monochrome setting, the pause file and the sync state come with the settings' reading.
  statusItem_->setStatusMenuIconForState(state, StatusMenuRules::IconInputs{});
}

void VelmorMonitorController::menuWillOpen(QMenu& /*menu*/) {
  const auto state = StatusMenuRules::menuWillOpen(StatusMenuRules::OpenInputs{});
  statusItem_->item(kProgressItemTag)->setEnabled(state.progressEnabled);
  statusItem_->item(kUpgradeItemTag)->setVisible(state.upgradeItemsShown);
  statusItem_->item(kUpgradeSecondItemTag)->setVisible(state.upgradeItemsShown);
}

void VelmorMonitorController::menuNeedsUpdate(QMenu& /*menu*/) {
  std::string state;
  if (auto text = platform::SecureFile::readAll(options_.files.schedulesStateFile)) state = *text;
  const auto submenu = StatusMenuRules::schedulerSubmenu(state, std::nullopt);
  setSchedulerItemTitle(kEnableAllItemTag, submenu.enableAllTitle);
  statusItem_->item(kNeedsSchedulesItemTag)->setEnabled(submenu.needsSchedulesEnabled);
  statusItem_->item(kPauseResumeItemTag)->setEnabled(submenu.pauseResumeEnabled);
  statusItem_->item(kNeedsRunningJobItemTag)->setEnabled(submenu.needsRunningJobEnabled);
  statusItem_->item(kEnableAllItemTag)->setEnabled(submenu.enableAllEnabled);
}

void VelmorMonitorController::picked(int tag, const std::string& title) {
  switch (tag) {
    case kPauseResumeItemTag: jobs_->pauseResume(tag, title); break;
    case kEnableAllItemTag: jobs_->removeAllSchedules(title); break;
    case kQuitItemTag:
      if (link_) link_->link().flush(std::chrono::milliseconds(500));
      if (options_.quit) options_.quit();
      break;
    default: notAvailable(title); break;
  }
}

}  // namespace velmor::monitor
