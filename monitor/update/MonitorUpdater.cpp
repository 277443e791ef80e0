#include "monitor/update/MonitorUpdater.h"

#include <QUrl>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/UpdateNames.h"
#include "monitor/update/UpdateHandOff.h"
#include "monitor/update/UpdateSchedule.h"
#include "platform/Format.h"

namespace velmor::monitor {
namespace updater_detail {

constexpr const char* kUnableToDownload = "\t\t\tUnable to download.\n \tAn error occurred while downloading.";

}  // namespace updater_detail

using namespace updater_detail;

MonitorUpdater::MonitorUpdater(Options options)
    : options_(std::move(options)),
      ownState_(options_.state ? nullptr : std::make_unique<MonitorState>()),
      state_(options_.state ? *options_.state : *ownState_) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.worker) options_.worker = platform::DispatchQueue::serial("velmor.monitor.update");
}

MonitorUpdater::~MonitorUpdater() {
  cancel_->store(true);
  alive_.reset();
}

void MonitorUpdater::trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

void MonitorUpdater::invokeVersionAndSetupScript(std::function<void()> then) {
  std::weak_ptr<bool> alive = alive_;
  const std::string host = options_.versionHost, name = options_.applicationName;
  auto traceLine = options_.trace;
  options_.worker->async([this, alive, host, name, traceLine, then = std::move(then)] {
    auto reply = VersionCheck::fetch(host, name, traceLine);
    platform::DispatchQueue::main()->async([this, alive, reply = std::move(reply), then] {
      if (!alive.lock()) return;
      // Without a reply the last values stay.
      if (reply) {
        if (reply->version) state_.version = *reply->version;
        if (reply->setupName) state_.setupName = *reply->setupName;
      }
      then();
    });
  });
}

void MonitorUpdater::UpdateAutomatic() {
  state_.isupdaterunning = true;
  state_.isForceSilentInstall = true;
  checkforupdatewithscript();
}

void MonitorUpdater::remoteInstall() {
  // The console's order holds even while a check runs: that check's decision then downloads whatever the
  // version, and the daemon installs it at its next tick, as for any order of the console.
  state_.isRemoteInstall = true;
  state_.isForceSilentInstall = false;
  if (state_.isupdaterunning) {
    trace("Remote install ordered while an update check runs: it takes that check's download\n");
    return;
  }
  state_.isupdaterunning = true;
  checkforupdatewithscript();
}

void MonitorUpdater::checkforupdatewithscript() {
  trace("Start of checkforupdatewithscript");
  invokeVersionAndSetupScript([this] { updateinterface(); });
}

void MonitorUpdater::updateinterface() {
  trace(platform::format("velmorVersioncomparator bundle version: %@ appversion %@\n", options_.bundleVersion, state_.version));
  if (VersionCheck::isOlder(options_.bundleVersion, state_.version) || state_.isRemoteInstall) {
    downloadUpdate();
  } else {
    state_.isupdaterunning = state_.isRemoteInstall = state_.isForceSilentInstall = false;
  }
  UpdateSchedule::setdate(options_.dateFile, options_.clock->systemNow(), std::chrono::seconds(86400));
}

void MonitorUpdater::updateSoftware() {
  invokeVersionAndSetupScript([this] {
    trace(platform::format("versioncomparator bundle version: %@ appversion %@\n", options_.bundleVersion, state_.version));
    const std::string full = options_.applicationFullName;
    if (!VersionCheck::isOlder(options_.bundleVersion, state_.version)) {
      if (options_.displayWindowWithAlertMsg)
        options_.displayWindowWithAlertMsg(
            platform::format(DKLocalizedString("The latest version of %@ is already installed on your computer."), full));
      return;
    }
    const bool yes = options_.question &&
                     options_.question(platform::format(DKLocalizedString("Do you want to upgrade to the latest version of %@?"), full));
    // "Yes": the download page of the installer, on the update download host.
    if (!yes || !options_.openUrl) return;
    if (const std::string url = UpdateDownload::imageUrl(options_.downloadHost, state_.setupName); !url.empty())
      options_.openUrl(url);
    else
      trace("The update's page is not on a service host or the setup name is not plain; not opened\n");
  });
}

void MonitorUpdater::ruderaziDoftware() {
  state_.isupdaterunning = true;
  state_.isRemoteInstall = state_.isForceSilentInstall = false;
  downloadUpdate();
}

void MonitorUpdater::postpone(const std::string& choice) {
  state_.isupdaterunning = false;
  UpdateSchedule::setdate(options_.dateFile, options_.clock->systemNow(), UpdateSchedule::remindMeLaterDelay(choice));
}

void MonitorUpdater::downloadUpdate() {
  if (!UpdateNames::isImageName(state_.setupName)) {
    failed("the setup name \"" + state_.setupName + "\" is not an installer image's name");
    return;
  }
  const unsigned generation = ++generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  if (visible()) {
    if (!window_) window_ = std::make_unique<UpdateProgressWindow>(options_.applicationFullName, [this] { canceldownload(); });
    window_->begin();
  }
  UpdateDownload::Options download;
  download.host = options_.downloadHost;
  download.updateFolder = options_.updateFolder;
  download.setupName = state_.setupName;
  download.signingPublicKey = options_.signingPublicKey;
  download.trace = options_.trace;
  std::weak_ptr<bool> alive = alive_;
  if (visible())
    download.progress = [this, alive, generation](double received, double total) {
      platform::DispatchQueue::main()->async([this, alive, generation, received, total] {
        if (alive.lock() && generation == generation_ && window_) window_->setProgress(received, total);
      });
    };
  download.cancelled = [cancel = cancel_] { return cancel->load(); };
  options_.worker->async([this, alive, generation, download = std::move(download)] {
    auto result = UpdateDownload::run(download);
    platform::DispatchQueue::main()->async([this, alive, generation, result = std::move(result)] {
      if (alive.lock()) downloadFinished(result, generation);
    });
  });
}

void MonitorUpdater::canceldownload() {
  cancel_->store(true);
  ++generation_;
  state_.isupdaterunning = false;
  if (window_) window_->close();
}

void MonitorUpdater::downloadFinished(const UpdateDownload::Result& result, unsigned generation) {
  if (generation != generation_) return;
  if (!result.ok) {
    failed(result.error);
    return;
  }
  trace("Download for update completed");
  state_.isupdaterunning = false;
  if (window_) window_->close();
  if (!UpdateHandOff::writeRequest(options_.updateFolder, state_.isForceSilentInstall))
    trace("The update's install request could not be written\n");
  state_.isRemoteInstall = state_.isForceSilentInstall = false;
}

void MonitorUpdater::failed(const std::string& why) {
  trace(platform::format("Download for update failed Error : %@", why));
  state_.isupdaterunning = false;
  if (visible()) {
    if (window_) window_->close();
    if (options_.displayWindowWithAlertMsg) options_.displayWindowWithAlertMsg(DKLocalizedString(kUnableToDownload));
  }
  state_.isRemoteInstall = state_.isForceSilentInstall = false;
}

}  // namespace velmor::monitor
