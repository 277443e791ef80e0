/*
 * Answers the local backup tab's questions about the account, the volumes and its files, and
 * carries out its requests, by handing them to shared helpers, the C library and Qt. Calls go both
 * ways: the tab asks this host, while the refresh timer ticks the tab's table and two answers are
 * read from the tab's screen state, so the tab has to be alive whenever these run. Messages to the
 * daemon go through sender_, which may be unset. Several file questions start from a numeric id
 * that applicationFilePath turns into a path.
 */
#include "app/backup/LocalBackupDesktopHost.h"

#include <unistd.h>

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "app/backup/LocalBackupViewController.h"
#include "app/backup/SetRemovalPanel.h"
#include "app/prefs/AdminLocks.h"
#include "app/prefs/ExclusionSettings.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/DKUtilityVolumes.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "common/widgets/BundleImage.h"
#include "platform/Format.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace {

constexpr int kSessionLogsFolderId = 39;

QString q(const std::string& text) { return QString::fromStdString(text); }

// A resource value, or empty when the resource does not know the key.
std::string resourceValue(const char* key) {
  // A lookup that gives back its own key counts as not found; otherwise the key's name would be
  // taken for a path or an address.
  std::string value = DKLocalizedString(key);
  return value == key ? std::string() : value;
}

}  // namespace

LocalBackupDesktopHost::LocalBackupDesktopHost(LocalBackupViewController& tab, QWidget* parent)
    : tab_(tab), parent_(parent), context_(std::make_unique<QObject>()) {
  // Six seconds. The timer is only set up here and starts with setRefreshTimerRunning(true).
  refresh_.setInterval(6000);
  QObject::connect(&refresh_, &QTimer::timeout, [this] {
    tab_.setTable().tick();
    tab_.reloadLocalBackupSetView();
  });
}

LocalBackupDesktopHost::~LocalBackupDesktopHost() = default;

void LocalBackupDesktopHost::sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) {
  // Without a sender the request is dropped and the caller is not told.
  if (sender_) sender_->sendDataToDaemonForCoreOperationWithDetails(details);
}

void LocalBackupDesktopHost::removeJob(const std::string& operationName) {
  if (sender_) sender_->removeJob(operationName);
}

std::string LocalBackupDesktopHost::consoleUserName() const {
  return DKUtility::currentConsoleUserName().value_or("");
}

std::string LocalBackupDesktopHost::accountUserName() const { return velmor::User::sharedUser().userName(); }

bool LocalBackupDesktopHost::localSetLocked() const {
  const std::string account = accountUserName();
  // The lock file is looked up by account, so without an account the set counts as unlocked; a
  // lock file that yields no locks gives the same answer.
  if (account.empty()) return false;
  const auto locks = AdminLocks::read(ExclusionSettings::Files::fromResource(account).lockDetails);
  return locks && AdminLocks::isLocked(*locks, "LocalBackupSet");
}

std::string LocalBackupDesktopHost::accountPlanType() const { return velmor::User::sharedUser().mAccountPlanType(); }

std::string LocalBackupDesktopHost::applicationFullName() const { return DKLocalizedString("ApplicationFullName"); }

void LocalBackupDesktopHost::trace(const std::string& line) { DKLogger::logAppInterfaceTrace(line); }

int LocalBackupDesktopHost::showPanel(const Panel& panel) {
  widgets::AlertPaneWindowController alert(q(panel.defaultTitle),
                                           panel.alternateTitle.empty() ? std::nullopt
                                                                        : std::optional<QString>(q(panel.alternateTitle)),
                                           std::nullopt);
  if (!panel.image.empty()) {
    const QPixmap image = widgets::bundleImage(panel.image);
    if (!image.isNull()) alert.setMImageView(image);
  }
  return alert.displayMessage(q(panel.message), q(panel.title), true);
}

void LocalBackupDesktopHost::after(std::chrono::seconds delay, std::function<void()> work) {
  // Tied to context_, which this host owns: once it is destroyed Qt drops calls still waiting, so
  // work does not run against a host that is gone.
  QTimer::singleShot(std::chrono::milliseconds(delay), context_.get(), [work = std::move(work)] { work(); });
}

std::string LocalBackupDesktopHost::sessionLogTime() const { return DKUtility::getSessionLogTime(); }

std::string LocalBackupDesktopHost::selectedVolumeTitle() const { return tab_.screenState().selectedMenuVolume; }

bool LocalBackupDesktopHost::destinationDriveFileExists() const {
  struct stat info {};
  // Any failure of stat counts as absent, also an empty path or a folder that may not be searched.
  return ::stat(applicationFilePath(LocalBackupSetTable::kDestinationDriveFileId).c_str(), &info) == 0;
}

std::vector<std::string> LocalBackupDesktopHost::localBackupSetList() const {
  std::vector<std::string> paths;
  for (const LocalBackupSetRow& row : tab_.screenState().setRows) paths.push_back(row.fullPath);
  return paths;
}

std::optional<std::vector<std::string>> LocalBackupDesktopHost::localBackupSetFile() const {
  const std::string file = applicationFilePath(LocalBackupSetTable::kLocalBackupsetFileId);
  const auto value = file.empty() ? std::nullopt : platform::PropertyList::readFile(file);
  const platform::PlistArray* array = value ? value->asArray() : nullptr;
  // No value means the file has no path, could not be read or holds no array. An array without
  // texts gives an empty list instead, so callers can tell an empty set from a missing one.
  if (!array) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& item : *array)
    if (const std::string* text = item.asString()) paths.push_back(*text);
  return paths;
}

std::string LocalBackupDesktopHost::startupVolumeName() const {
  const auto name = platform::Bundle::main().localizedValue("StartupVolumeName");
  // A name with a slash, such as "Data/Old", would add a level to a path built from it, so it is
  // replaced like a missing one.
  return name && platform::Paths::isSingleComponent(*name) ? *name : "Computer";
}

void LocalBackupDesktopHost::makeSessionBackupLogFolder() {
  const std::string folder = applicationFilePath(kSessionLogsFolderId);
  // mkdir makes only the last level, open to the owner alone; a folder that is already there is
  // left as it is.
  if (!folder.empty()) ::mkdir(platform::Paths::join(folder, "Backup").c_str(), 0700);
}

bool LocalBackupDesktopHost::exists(const std::string& path) const { return DKUtility::isVolume(path); }

bool LocalBackupDesktopHost::readableAndWritable(const std::string& path) const {
  return DKUtility::isWritableFileAtPath(path);
}

bool LocalBackupDesktopHost::writable(const std::string& path) const { return ::access(path.c_str(), W_OK) == 0; }

bool LocalBackupDesktopHost::connectedViaUSB(const std::string& path) const { return DKUtility::isConnectedViaUSB(path); }

bool LocalBackupDesktopHost::isFATFileSystem(const std::string& path) const { return DKUtility::isFATFileSystem(path); }

std::vector<std::string> LocalBackupDesktopHost::mountedVolumeNames() const {
  std::vector<std::string> names;
  const std::string root = platform::Paths::volumesRoot();
  // Volumes mounted directly below the volumes root are listed: with a root of /Volumes,
  // /Volumes/Photos counts and /Volumes/Work/Photos does not.
  for (const platform::Volume& volume : velmor::DKUtility::volumeMonitor()->mountedVolumes())
    if (platform::Paths::parent(volume.mountPoint) == root && volume.mountPoint != "/") names.push_back(volume.name());
  return names;
}

std::string LocalBackupDesktopHost::mpcName() const { return velmor::User::sharedUser().mMPCName(); }

std::string LocalBackupDesktopHost::applicationFilePath(int fileId) const {
  return absoluteOnly(VDSupportFileManager::vdFileManager().pathForApplicationFile(fileId));
}

// Starting a running QTimer begins its interval anew, so repeated calls with true push the next
// refresh back.
void LocalBackupDesktopHost::setRefreshTimerRunning(bool running) {
  if (running)
    refresh_.start();
  else
    refresh_.stop();
}

bool LocalBackupDesktopHost::showRemovalPanel(const std::string& paths) {
  return confirmSetRemoval(parent_, q(applicationFullName()),
                           QObject::tr("These items will be removed from the local backup set:"), paths);
}

std::string LocalBackupDesktopHost::timeMachineListPath() const {
  const std::string form = resourceValue("TimeMachineBakcupFilePath");
  // Tested before formatting, so a missing resource gives an empty path; disconnectFilePath keeps
  // the same rule.
  return form.empty() ? std::string() : platform::Paths::standardize(platform::format(form, accountUserName()));
}

std::string LocalBackupDesktopHost::disconnectFilePath() const {
  const std::string form = resourceValue("DisconnectFilePath");
  return form.empty() ? std::string() : platform::Paths::standardize(platform::format(form, accountUserName()));
}

void LocalBackupDesktopHost::openFolder(const std::string& path) {
  // fromLocalFile encodes characters that have a meaning in addresses, so a folder named "Set #2"
  // opens; openAddress takes its text as a ready address.
  QDesktopServices::openUrl(QUrl::fromLocalFile(q(path)));
}

void LocalBackupDesktopHost::openAddress(const std::string& address) { QDesktopServices::openUrl(QUrl(q(address))); }

std::string LocalBackupDesktopHost::localBackupHelpAddress() const { return resourceValue("LocalBackupHelpURL"); }

}  // namespace velmor::app
