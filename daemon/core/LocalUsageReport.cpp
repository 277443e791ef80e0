/*
 * Measures the space an account's local backup takes on its drive, stores the figure for the
 * profile and posts it to the account's web service. A timer tick goes on for the console user
 * when the time kept in a file is old enough. The sign-in is then checked, the index folder opened
 * and a size controller started, which calls back here as its delegate; a usable size goes to
 * store, which reports it if the backup's marker is present. Running controllers are kept in
 * running_ under mutex_. The object must be owned by a shared_ptr, since timer and controllers
 * reach it through weak pointers.
 */
#include "daemon/core/LocalUsageReport.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "common/logging/DashboardSummaryRequest.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/FileRecordRequests.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/Timer.h"

namespace velmor::daemon {
namespace usage_report_detail {

// Both the writer and the reader of the report time use this format, so changing it makes a time
// already on disk unreadable. It is local time and carries no zone.
constexpr const char* kTimeFormat = "%m/%d/%Y %H:%M:%S";

std::string encoded(std::string_view value) {
  return velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

std::string printed(const char* format, double value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A lookup that returns the key itself means the text is not configured. An absolute text is a
// pattern filled with the home folder; a relative one is joined to it, so "Library/a.plist" with
// home "/Users/u" gives "/Users/u/Library/a.plist".
std::optional<std::string> lastLoginDetailsPath(const OperationProfile& profile) {
  const std::string value = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
  if (value.empty() || value == "LastUserLoginDetailsFilePath") return std::nullopt;
  if (value.front() == '/') return ConfiguredPath::forKey("LastUserLoginDetailsFilePath", {profile.home});
  return platform::Paths::standardize(platform::Paths::join(profile.home, value));
}

std::string text(const platform::PlistDict& values, const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second.stringValue();
}

}  // namespace usage_report_detail

// Every hook the caller left empty gets its default here, so the other methods call them without a
// check. With the default typeOfUser, each account counts as kUserTypeStorage.
LocalUsageReport::LocalUsageReport(Environment environment) : env_(std::move(environment)) {
  if (!env_.clock) env_.clock = platform::Clock::real();
  if (!env_.consoleUserName) env_.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  if (!env_.typeOfUser) env_.typeOfUser = [](std::string_view) { return UserDS::kUserTypeStorage; };
  if (!env_.profileLookup)
    env_.profileLookup = [](std::string_view name) { return OperationProfile::forName(name); };
  if (!env_.localDestination)
    env_.localDestination = [](std::string_view account, std::string_view profile) {
      return FileRecordRequests::knownDestination(account, profile);
    };
  if (!env_.keychain) env_.keychain = std::make_shared<const platform::Keychain>();
}

LocalUsageReport::~LocalUsageReport() {
  if (timer_) timer_->invalidate();
}

void LocalUsageReport::writeReportTime() {
  const auto path = ConfiguredPath::forKey("LocalBackupUsedSpace");
  if (!path) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(env_.clock->systemNow());
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, usage_report_detail::kTimeFormat, &local);
  // The file is owned by user and group 0 with mode 0644: other users can read the time but not
  // change it.
  platform::SecureFile::writeAtomically(*path, std::string(buffer, n), 0644,
                                        platform::SecureFile::Owner{0, 0});
}

void LocalUsageReport::startDailyTimer(platform::RunLoop& loop) {
  // A second call replaces the running timer rather than adding one. The callback holds a weak
  // pointer, so the timer does not keep this object alive, and a tick after its end does nothing.
  if (timer_) timer_->invalidate();
  std::weak_ptr<LocalUsageReport> weak = weak_from_this();
  timer_ = std::make_unique<platform::Timer>(
      loop, kDailyInterval, true,
      [weak] {
        if (auto self = weak.lock()) self->uploadLocalBackupQuota();
      },
      env_.clock);
}

// Gives nullopt when the file has no configured place, cannot be read or does not parse. A stored
// time ahead of the clock gives a negative number.
std::optional<double> LocalUsageReport::secondsSinceReportTime() const {
  const auto path = ConfiguredPath::forKey("LocalBackupUsedSpace");
  const auto text =
      path ? platform::SecureFile::readAll(*path, platform::SecureFile::kSmallFileBytes) : std::nullopt;
  if (!text) return std::nullopt;
  std::tm parts{};
  const char* end = ::strptime(text->c_str(), usage_report_detail::kTimeFormat, &parts);
  if (!end) return std::nullopt;
  // Minus one lets mktime work out whether daylight saving applied. The zero left by the
  // initialisation would read a summer time as standard time, an hour off.
  parts.tm_isdst = -1;
  const std::time_t then = std::mktime(&parts);
  const auto at = then == static_cast<std::time_t>(-1) ? std::nullopt : velmor::DKUtility::timePointFromSeconds(then);
  if (!at) return std::nullopt;
  return std::chrono::duration<double>(env_.clock->systemNow() - *at).count();
}

bool LocalUsageReport::isReportDue() const {
  const auto since = secondsSinceReportTime();
  // With no readable time the report is due, so a first run is not held back; exactly
  // kReportInterval seconds also counts as due.
  return !since || *since >= static_cast<double>(kReportInterval.count());
}

void LocalUsageReport::uploadLocalBackupQuota() {
  DaemonTrace::daemon("uploadLocalBackupQuota called");
  if (!isReportDue()) return;
  // Read a second time for the trace alone; a missing time is logged as 0.
  const auto since = secondsSinceReportTime();
  DaemonTrace::daemon(usage_report_detail::printed("timeInterval %f", since.value_or(0)));
  uploadLocalBackupQuotaForUser(std::nullopt, env_.consoleUserName());
}

// With an account given, the run goes on only if that account is the one signed in on the profile;
// with nullopt it takes whichever account is signed in. When the login details cannot be read, the
// signed-in name is empty and both cases end without a measurement.
void LocalUsageReport::uploadLocalBackupQuotaForUser(const std::optional<std::string>& account,
                                                     std::string_view forProfile) {
  if (!UserDS::isValidName(forProfile) || (account && !UserDS::isValidName(*account))) return;
  const auto profile = env_.profileLookup(forProfile);
  if (!profile) return;
  const auto detailsPath = usage_report_detail::lastLoginDetailsPath(*profile);
  const auto details = detailsPath ? ProfileFileReader::readDictionary(*profile, *detailsPath) : std::nullopt;
  const std::string signedIn =
      details ? usage_report_detail::text(*details, "VelmorUsername") : std::string();
  if (account && *account != signedIn) {
    DaemonTrace::daemon(
        platform::format("UserName mismatch found in uploadLocalBackupQuota for user %@ profile %@", *account,
                         std::string(forProfile)));
    return;
  }
  // This name was read from a file and becomes part of paths and of the index file's name below,
  // so it must pass the same check as the arguments.
  if (!UserDS::isValidName(signedIn)) return;
  // The database is opened only where the account's own destination file says its backup is.
  const auto destination = env_.localDestination(signedIn, forProfile);
  if (!destination) return;
  const auto base = ConfiguredPath::forKey("LDBLocalFolder", {*destination, signedIn});
  if (!base) return;
  const int type = env_.typeOfUser(signedIn);
  std::string folder = *base;
  // For this user type the index lies one folder deeper: base "/Volumes/D/idx/" with server_root
  // "srv1" gives "/Volumes/D/idx/srv1/". If the device file or a usable server_root is missing,
  // the base folder is used.
  if (type == UserDS::kUserTypeDedup) {
    if (const auto info = ConfiguredPath::forKey("DeviceInfoPath", {signedIn}))
      if (const auto device = platform::PropertyList::readDictionary(*info)) {
        const std::string root = usage_report_detail::text(*device, "server_root");
        // The server's folder name is one component, never a way out of the destination.
        if (!root.empty() && root.find('/') == std::string::npos && root != "." && root != "..")
          folder = platform::Paths::join(folder, root) + "/";
      }
  }
  // Read only as the profile's user reaches it, through the folder held from here to the measurement's end.
  std::string why;
  auto index = DriveIndexFolder::open(profile->fileUser(), *destination, folder, signedIn + ".dkenc", why,
                                      DriveIndexFolder::Access::read);
  if (!index) {
    DaemonTrace::daemon("uploadLocalBackupQuota: the local index is not read: " + why);
    return;
  }
  auto controller = std::make_shared<ZTSFolderSizeController>();
  if (const auto proxy = ConfiguredPath::forKey("ProxySetting"))
    controller->setProxyObjectWithSettingsFile(*proxy);
  controller->setExecutorPath(velmor::DKLocalizedString(
      type == UserDS::kUserTypeDedupServer || type == UserDS::kUserTypeDedup ? "ExecuterPathDedupZTS"
                                                                             : "ExecuterPathZTS"));
  controller->setFilePath(std::string());
  controller->setDelegate(weak_from_this());
  controller->setUserName(signedIn);
  controller->setProfileName(forProfile);
  {
    // The controller is registered before it starts, because a measurement that ends at once must
    // find its entry to release; added afterwards, the entry would outlive the run. The block ends
    // the lock before the start, since release takes the same mutex.
    std::lock_guard lock(mutex_);
    running_.insert(controller);
  }
  // The opened index moves into shared ownership, so the controller can hold it after this method
  // returns.
  controller->startLocalFolderSizeCalculation(std::make_shared<const DriveIndexFolder>(std::move(*index)), signedIn,
                                              type == UserDS::kUserTypeDedupServer);
}

// Finds the controller by address. Not finding it is normal, since both the delegate calls and
// waitForMeasurements release the same one. Erasing can drop the last reference, so a caller must
// not count on the controller afterwards.
void LocalUsageReport::release(ZTSFolderSizeController& controller) {
  std::lock_guard lock(mutex_);
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get() == &controller) {
      running_.erase(it);
      return;
    }
  }
}

void LocalUsageReport::waitForMeasurements() {
  for (;;) {
    std::vector<std::shared_ptr<ZTSFolderSizeController>> waiting;
    {
      std::lock_guard lock(mutex_);
      // The wait works on a copy, without the lock: the delegate calls need mutex_ to release
      // their controller, and holding it here would block them for good. The outer loop looks
      // again, so measurements started meanwhile are waited for too.
      waiting.assign(running_.begin(), running_.end());
    }
    if (waiting.empty()) return;
    for (const auto& controller : waiting) {
      controller->waitUntilFinished();
      release(*controller);
    }
  }
}

// A failed measurement stores and reports nothing, so the figure from an earlier run stays in
// place.
void LocalUsageReport::FolderSizeCalculationDidFailWithError(std::string_view,
                                                             ZTSFolderSizeController& controller) {
  release(controller);
}

void LocalUsageReport::FolderSizeCalculationDidFinishSuccessfully(
    ZTSFolderSizeController& controller, const ZTSFolderSizeController::Output& output) {
  // The names are copied and the size is parsed before release, which may destroy the controller
  // they come from.
  const std::string account = controller.userName();
  const std::string profile = controller.profileName();
  // Minus one marks a size that cannot be used: the entry is missing, is not a number, is out of
  // range or is not finite. It ends the run below, as does -2.
  double size = -1;
  if (const auto it = output.find("fileSize"); it != output.end()) {
    const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), size);
    if (ec != std::errc() || !std::isfinite(size)) size = -1;
  }
  release(controller);
  if (size == -2 || size == -1) return;
  store(account, profile, size);
}

void LocalUsageReport::store(std::string_view account, std::string_view profileName, double size) {
  // The controller hands back names only, so the profile is looked up again; if it is no longer
  // found, nothing is written.
  const auto profile = env_.profileLookup(profileName);
  if (!profile || !UserDS::isValidName(account)) return;
  const SizeResultFiles files(*profile);
  if (const auto path = ConfiguredPath::forKey("LocalDriveUsedSpace", {profile->home, account}))
    files.writeText(*path, usage_report_detail::printed("%.15g", size));
  // A size of 0 is written to the used-space file above but never reported.
  if (!(size > 0)) return;
  const auto folder = ConfiguredPath::forKey("UserFolder", {profile->home, account});
  if (!folder) return;
  const std::string marker = platform::Paths::join(*folder, "localBackup");
  struct stat info {};
  // Without the marker there is nothing to report. lstat looks at the entry itself, so a link
  // whose target is gone still counts as present.
  if (::lstat(marker.c_str(), &info) != 0) return;
  // One report per local backup: the marker goes first, never following a link in its place.
  files.removeFile(marker);
  if (!report(*profile, std::string(account), size)) writeReportTime();
}

// Each value is escaped on its own, so an "&" or "=" inside a password cannot split the form. The
// size goes out with six decimals: 1024 becomes "quota_used=1024.000000", while the used-space
// file holds "1024".
std::string LocalUsageReport::reportBody(std::string_view account, std::string_view password,
                                         std::string_view hostDescription, double size) {
  using usage_report_detail::encoded;
  return "username=" + encoded(account) + "&password=" + encoded(password) +
         "&host_description=" + encoded(hostDescription) +
         "&enabled=1&quota_used=" + encoded(usage_report_detail::printed("%f", size));
}

bool LocalUsageReport::report(const OperationProfile& profile, const std::string& account, double size) {
  // The keychain item first; the older scrambled value only when there is none.
  std::optional<std::string> password =
      env_.keychain->password(profile.name, kPasswordKeychainService, account);
  if (!password) {
    const auto path = usage_report_detail::lastLoginDetailsPath(profile);
    const auto details = path ? ProfileFileReader::readDictionary(profile, *path) : std::nullopt;
    password = velmor::decryptedString(details ? usage_report_detail::text(*details, "VelmorPassword")
                                               : std::string());
  }
  // Stays empty when the state file, the account's entry or the name in it is missing; the report
  // is sent all the same.
  std::string hostDescription;
  if (const auto state = ConfiguredPath::forKey("MultiplePCStateFilePath"))
    if (const auto all = platform::PropertyList::readDictionary(*state))
      if (const auto entry = all->find(account); entry != all->end())
        if (const auto* values = entry->second.asDict())
          hostDescription = usage_report_detail::text(*values, "MultipleMacFolderName");
  DaemonTrace::daemon("called update_local_backup_info");
  const std::string host = velmor::Settings::shared().text(velmor::DashboardSummaryRequest::kHostSetting, "");
  if (host.empty()) {
    DaemonTrace::daemon("update_local_backup_info not sent: no account web service host is set");
    return false;
  }
  velmor::HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host + kScript;
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = reportBody(account, *password, hostDescription, size);
  // The request is synchronous, so the thread that delivered the measurement can be held here for
  // as long as this timeout.
  request.timeout = std::chrono::seconds(60);
  velmor::URLConnection connection;
  const velmor::ProxySettings proxy =
      velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
  // These are the proxy's credentials; the account's own name and password travel in the request
  // body.
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  // An error of kind Status still means the server answered, so a 500 reply gives true, while a
  // timeout or a refused connection gives false.
  const velmor::HttpResult result = connection.sendSynchronousRequest(request);
  // The reply is not read: only a request that did not get through counts as failed.
  return !result.error || result.error->kind == velmor::HttpError::Kind::Status;
}

}  // namespace velmor::daemon
