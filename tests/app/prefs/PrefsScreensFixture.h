// The preference screens made whole over a resource whose files live in a temporary folder and a
// recording host: the fixture of the widget tests and the screenshots. GUI thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "app/prefs/PrefsScreens.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/TestResource.h"

namespace prefstest {

// Builds real preference screens on top of temporary files, a recording host and a private session
// bus. resourceIn places the file paths below one root and leaves %@ for the code that reads them
// to fill in. Screens owns the parts and routes the screens' hooks to the host. A test sets the
// host and writes its files first, then calls make, which passes the account on to the
// process-wide objects before it creates the screens.
inline platform::PlistDict resourceIn(const std::string& root) {
  return {{"ApplicationName", "Velmor"},
          {"ApplicationFullName", "Velmor"},
          {"PartnerWebHost", "www.velmor.example"},
          {"ReloadPreferences", "com.velmor.ReloadPreferences"},
          {"AddRemoveFileToExclude", "AddRemoveFileToExclude"},
          {"MainAppAddRemoveFileToExclude", "MainAppAddRemoveFileToExclude"},
          {"AppDefaultSettings", root + "/AppDefaultSettings.plist"},
          {"CDPFilePath", root + "/users/%@/CDP.plist"},
          {"EnumerationVerifySelectionSettings", root + "/Verify-%@.plist"},
          {"lockDetailsPath", root + "/users/%@/LockDetails.plist"},
          {"UserInfoPath", root + "/users/%@/UserInfo.plist"},
          {"MultiplePCStateFilePath", root + "/MultiplePCState.plist"},
          {"DeviceInfoPath", root + "/users/%@/DeviceInfo.plist"},
          {"ProxySetting", root + "/ProxySettings.plist"},
          {"DeamonPreferencePath", root + "/DaemonPreferences.plist"},
          {"LastUserLoginDetailsFilePath", root + "/LastLogin.plist"},
          {"MonitorPreferenceFile", root + "/MonitorPreferences.plist"},
          {"BackupsetPath", root + "/%@/BackupSet.plist"},
          {"TimeMachineBakcupFilePath", root + "/%@/TimeMachine.plist"},
          {"DefaultSystemExclusions", platform::PlistArray{"/bin", "/etc", "/usr", "/var"}},
          {"VolumesRoot", root + "/media"}};
}

// The hooks hold references to host and to this object, so it must stay where it is while the
// screens exist. Members are built in declaration order: the folder before the resource that names
// it, and the bus before the center that connects to it.
class Screens {
 public:
  // The computer name's account is fixed to this value, while the folders follow host.account;
  // changing the host's account doesn't change this one.
  static constexpr const char* kAccount = "ann@example.com";

  Screens()
      : resource_(resourceIn(scratch_.path())),
        center(platform::DistributedNotificationCenter::Bus::session, bus_.address()) {}

  const testsupport::TempDir& dir() const { return scratch_; }
  std::string path(const std::string& name) const { return dir().file(name); }

  // Makes the screens (after the test set the host's account kind and the files).
  velmor::app::PrefsScreens& make(std::vector<std::string> folders = {}, bool battery = true) {
    // Set from host.account when make runs, so a test that wants another account must change the
    // host first.
    velmor::User::sharedUser().setUserName(host.account);
    // The machine folder of the account, which the daemon makes.
    std::filesystem::create_directories(path("users/") + host.account);
    velmor::app::VDSupportFileManager::vdFileManager().setUserName(host.account);
    velmor::app::PrefsScreens::Options options;
    // The lambdas capture host itself through this alias, so they stay valid after make returns.
    auto& h = host;
    options.hooks.accountUserName = [&h] { return h.accountUserName(); };
    options.hooks.consoleUserName = [&h] { return h.consoleUserName(); };
    options.hooks.isZTSUser = [&h] { return h.isZTSUser(); };
    options.hooks.isDedupServer = [&h] { return h.isDedupServer(); };
    options.hooks.isDedupUser = [&h] { return h.isDedupUser(); };
    options.hooks.dedupStatus = [&h] { return h.dedupStatus(); };
    options.hooks.planType = [&h] { return h.planType(); };
    options.hooks.sendData = [&h](const nlohmann::json& m, int tag) { h.sendData(m, tag); };
    options.hooks.updateDetailsServer = [&h](const std::string& c) { h.updateDetailsServer(c); };
    options.hooks.isAnyBackupRinning = [&h] { return h.isAnyBackupRinning(); };
    options.hooks.startEnumerationForFiles = [&h](const std::vector<std::string>& f) { h.startEnumerationForFiles(f); };
    options.hooks.isExcludeWindowVisible = [&h] { return h.isExcludeWindowVisible(); };
    options.hooks.closeBandwidthWindow = [&h] { h.closeBandwidthWindow(); };
    options.hooks.ask = [&h](const std::string& m, const std::vector<std::string>& b) { return h.ask(m, b); };
    options.hooks.alert = [&h](const std::string& m) { h.alert(m); };
    options.hooks.trace = [&h](const std::string& m) { h.trace(m); };
    options.hooks.setSavedNoticeShown = [&h](bool shown) { h.setSavedNoticeShown(shown); };
    options.account = [] { return velmor::app::ComputerNickName::Account{kAccount, "pw", "key", "--port=443", "srv"}; };
    options.relaunch = [this] { ++relaunches; };
    // Copied into the lambda, because the parameter is gone once make returns.
    options.folders = [folders] { return folders; };
    options.hasBattery = battery;
    options.center = &center;
    // A second call builds the new screens before destroying the old ones, and references returned
    // earlier then dangle.
    screens_ = std::make_unique<velmor::app::PrefsScreens>(std::move(options));
    return *screens_;
  }
  void write(const std::string& path, const platform::PlistDict& root) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    platform::PropertyList::writeFile(path, platform::PlistValue(root));
  }
  // Every lock of every view on.
  void lockEverything() const {
    // The file lands where lockDetailsPath points for host.account, so the account has to be set
    // before this call.
    platform::PlistDict locks;
    for (const char* key : {"chk_cdp", "chk_7dayalert", "chk_wake", "chk_pwroff", "chk_update", "fail_val",
                            "verify_bkset", "notify_missing", "chk_multiupld", "start_monitor", "use_menuicons",
                            "show_hidden", "stop_schedule_backup", "exclude", "chk_autopause"})
      locks[key] = true;
    write(path("users/") + host.account + "/LockDetails.plist", locks);
  }

  testsupport::RecordingPrefsHost host;
  // Counts calls of the relaunch hook; the process itself is not restarted.
  int relaunches = 0;

 private:
  testsupport::TempDir scratch_;
  testsupport::TestResource resource_;
  testsupport::PrivateBus bus_;
  velmor::QtMainQueueBinding mainQueue_;  // the main queue runs on this GUI thread

 public:
  // The session bus of the notices to the monitor: private to the test.
  platform::DistributedNotificationCenter center;
  // Lets a test connect a second party to the same bus, for example to listen for the notices.
  const std::string& busAddress() const { return bus_.address(); }

 private:
  // Declared last so that it is destroyed first, while the host, the center and the main queue
  // binding that the screens use are still alive.
  std::unique_ptr<velmor::app::PrefsScreens> screens_;

};

}  // namespace prefstest
