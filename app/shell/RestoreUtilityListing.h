// The Restore tab's folder listings through the storage utility (online, or the local device's database):
// each asked folder gets its own ZTSListingController, kept until it ends, whose entries go back to the
// tab's tree listing as an answer (or a failure with the folder it was for); in the snapshot view the
// account as it stood at the chosen date is listed. A cancelled run tells nothing. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/ZTSListingController.h"
#include "app/restore/RemoteTreeBuilder.h"

namespace velmor::app {

class RestoreUtilityListing : public ZTSListingControllerDelegate,
                              public std::enable_shared_from_this<RestoreUtilityListing> {
 public:
  struct Options {
    std::string executable;                // "ExecuterPathZTS"
    std::optional<std::string> proxyFile;  // the proxy settings file
    // The dedup computer the tab shows, with its marker characters; empty for other accounts.
    std::function<std::string()> restoreDeviceId;
    // The snapshot view's date ("MM-dd-yyyy HH:mm:ss", local time); none outside that view.
    std::function<std::optional<std::string>()> snapshotEndDate;
    std::function<void(const RemoteTreeBuilder::Answer& answer)> finished;
    std::function<void(const std::string& errorText, const std::string& rootPath)> failed;
    ListingScreen screen = ListingScreen::restoreBrowser;  // the tree trash lists the server trash
  };

  static std::shared_ptr<RestoreUtilityListing> create(Options options);

  // Lists the folder, of the local device's database with local; the answer comes later through the
  // options.
  void start(const std::string& path, bool local = false);
  // Stops every run under way; none of them answers.
  void cancelAll();
  std::size_t listingsUnderWay() const { return running_.size(); }

  void fileListingDidFinishSuccessfully(ZTSListingController& controller) override;
  void fileListingDidFailWithError(const std::string& error, ZTSListingController& controller) override;
  void fileListingDidCancel(ZTSListingController& controller) override;
  ListingScreen listingScreen() const override { return options_.screen; }
  std::string mRestoreDeviceId() const override {
    return options_.restoreDeviceId ? options_.restoreDeviceId() : std::string();
  }

 private:
  explicit RestoreUtilityListing(Options options) : options_(std::move(options)) {}
  // The controller leaves the list; it stays alive until the caller's frame ends.
  std::shared_ptr<ZTSListingController> forget(const ZTSListingController& controller);

  Options options_;
  std::vector<std::shared_ptr<ZTSListingController>> running_;
};

}  // namespace velmor::app
