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

MonitorUpdater::MonitorUpdater(Options options) : options_(std::move(options)) {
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
        if (reply->version) version_ = *reply->version;
        if (reply->setupName) setupName_ = *reply->setupName;
      }
      then();
    });
  });
}

void MonitorUpdater::UpdateAutomatic() {
  isupdaterunning_ = true;
  isForceSilentInstall_ = true;
  checkforupdatewithscript();
}

void MonitorUpdater::remoteInstall() {
  if (isupdaterunning_) return;
  isRemoteInstall_ = true;
  isupdaterunning_ = true;
  checkforupdatewithscript();
}

void MonitorUpdater::checkforupdatewithscript() {
  trace("Start of checkforupdatewithscript");
  invokeVersionAndSetupScript([this] { updateinterface(); });
}

void MonitorUpdater::updateinterface() {
  trace(platform::format("velmorVersioncomparator bundle version: %@ appversion %@\n", options_.bundleVersion, version_));
  if (VersionCheck::isOlder(options_.bundleVersion, version_) || isRemoteInstall_) {
    downloadUpdate();
  } else {
    isupdaterunning_ = isRemoteInstall_ = isForceSilentInstall_ = false;
  }
  UpdateSchedule::setdate(options_.dateFile, options_.clock->systemNow(), std::chrono::seconds(86400));
}

void MonitorUpdater::updateSoftware() {
  invokeVersionAndSetupScript([this] {
    trace(platform::format("versioncomparator bundle version: %@ appversion %@\n", options_.bundleVersion, version_));
    const std::string full = options_.applicationFullName;
    if (!VersionCheck::isOlder(options_.bundleVersion, version_)) {
      if (options_.displayWindowWithAlertMsg)
        options_.displayWindowWithAlertMsg(
            platform::format(DKLocalizedString("The latest version of %@ is already installed on your computer."), full));
      return;
    }
    const bool yes = options_.question &&
                     options_.question(platform::format(DKLocalizedString("Do you want to upgrade to the latest version of %@?"), full));
    // "Yes": the download page of the installer, on the update download host.
    if (!yes || !options_.openUrl) return;
    if (const std::string url = UpdateDownload::imageUrl(options_.downloadHost, setupName_); !url.empty())
      options_.openUrl(url);
    else
      trace("The update's page is not on a service host or the setup name is not plain; not opened\n");
  });
}

void MonitorUpdater::ruderaziDoftware() {
  isupdaterunning_ = true;
  isRemoteInstall_ = isForceSilentInstall_ = false;
  downloadUpdate();
}

void MonitorUpdater::postpone(const std::string& choice) {
  isupdaterunning_ = false;
  UpdateSchedule::setdate(options_.dateFile, options_.clock->systemNow(), UpdateSchedule::remindMeLaterDelay(choice));
}

void MonitorUpdater::downloadUpdate() {
  if (!UpdateNames::isImageName(setupName_)) {
    failed("the setup name \"" + setupName_ + "\" is not an installer image's name");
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
  download.setupName = setupName_;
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
  isupdaterunning_ = false;
  if (window_) window_->close();
}

void MonitorUpdater::downloadFinished(const UpdateDownload::Result& result, unsigned generation) {
  if (generation != generation_) return;
  if (!result.ok) {
    failed(result.error);
    return;
  }
  trace("Download for update completed");
  isupdaterunning_ = false;
  if (window_) window_->close();
  if (!UpdateHandOff::writeRequest(options_.updateFolder, isForceSilentInstall_))
    trace("The update's install request could not be written\n");
  isRemoteInstall_ = isForceSilentInstall_ = false;
}

void MonitorUpdater::failed(const std::string& why) {
  trace(platform::format("Download for update failed Error : %@", why));
  isupdaterunning_ = false;
  if (visible()) {
    if (window_) window_->close();
    if (options_.displayWindowWithAlertMsg) options_.displayWindowWithAlertMsg(DKLocalizedString(kUnableToDownload));
  }
  isRemoteInstall_ = isForceSilentInstall_ = false;
}

}  // namespace velmor::monitor
