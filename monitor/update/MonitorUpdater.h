// The monitor's updates: the daily trigger's silent check, the console's remote install and the person's
// own check, each asking VersionCheck on a worker and going on on the main queue; the download of a newer
// (or, for a remote install, any) image by UpdateDownload, with the progress window only for an update the
// person sees; and the hand-over to the daemon through the request file. The launch program is neither
// copied nor started here: the daemon runs it after the install. Main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/status/MonitorState.h"
#include "monitor/update/UpdateDownload.h"
#include "monitor/update/UpdateProgressWindow.h"
#include "monitor/update/VersionCheck.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::monitor {

class MonitorUpdater {
 public:
  struct Options {
    std::string dateFile;       // "updatedate.xml" of the application root folder
    std::string updateFolder;   // the user's update folder, standardized
    std::string versionHost;    // "AccountWebServiceHost"
    std::string downloadHost;   // "UpdateDownloadHost"
    std::string applicationName;  // the value of "checkForLatestVersion"
    std::string bundleVersion;
    std::string applicationFullName;
    std::optional<std::string> signingPublicKey;  // "UpdateSigningPublicKey"
    std::shared_ptr<platform::Clock> clock;
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> displayWindowWithAlertMsg;
    // The manual check's question; true for "Yes".
    std::function<bool(const std::string& message)> question;
    std::function<void(const std::string& url)> openUrl;
    // Where the requests and the download run; a serial queue of its own when null.
    std::shared_ptr<platform::DispatchQueue> worker;
    // The monitor's state, where the update keeps its flags and the service's answer; one of its own
    // when null.
    MonitorState* state = nullptr;
  };

  explicit MonitorUpdater(Options options);
  ~MonitorUpdater();

  // `UpdateAutomatic:`: a silent check; the daily trigger's.
  void UpdateAutomatic();
  // `remoteInstall`: the console's order; downloads even an image that is not newer.
  void remoteInstall();
  // `updateSoftware:`: the person's check from the menu.
  void updateSoftware();
  // `ruderaziDoftware:`: the update window's download (an update the person sees, "Default").
  void ruderaziDoftware();
  // `postpone:`: the remind-me-later choice.
  void postpone(const std::string& choice);
  // `canceldownload:`.
  void canceldownload();

  bool isUpdateRunning() const { return state_.isupdaterunning; }
  void setUpdateRunning(bool running) { state_.isupdaterunning = running; }
  const std::string& version() const { return state_.version; }
  const std::string& setupName() const { return state_.setupName; }
  // The progress window; null until a visible download began.
  UpdateProgressWindow* progressWindow() const { return window_.get(); }

 private:
  void trace(const std::string& line) const;
  // `invokeVersionAndSetupScript` on the worker, then `then` on the main queue.
  void invokeVersionAndSetupScript(std::function<void()> then);
  void checkforupdatewithscript();
  void updateinterface();
  void downloadUpdate();
  void downloadFinished(const UpdateDownload::Result& result, unsigned generation);
  void failed(const std::string& why);
  bool visible() const { return !state_.isRemoteInstall && !state_.isForceSilentInstall; }

  Options options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<MonitorState> ownState_;
  MonitorState& state_;
  // A cancelled download's late end is not this download's.
  unsigned generation_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<UpdateProgressWindow> window_;
};

}  // namespace velmor::monitor
