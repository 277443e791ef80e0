// Lists the Restore tab's folders: picks the listing source for the account and mode, starts it (the
// storage web API here; the storage utility and rsync listings through the hooks the tab gives), keeps the
// listings under way, and turns each answer into nodes (RemoteTreeBuilder) or a failure into its reaction
// (the encryption-key count, a cancelled account, the computer check). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/restore/PrivateKeyAttempts.h"
#include "app/restore/RemoteTreeBuilder.h"
#include "common/apphelpers/ZTSRESTListingController.h"

namespace velmor::app {

class RemoteTreeListing : public ZTSRESTListingControllerDelegateProtocol,
                          public std::enable_shared_from_this<RemoteTreeListing> {
 public:
  struct Hooks {
    std::function<RemoteTreeBuilder::Settings()> settings;
    std::function<bool()> shouldRunCLUCommand;
    // A storage-utility or rsync listing; it answers through listingFinished / listingFailed.
    std::function<void(RemoteTreeBuilder::ListingSource source, const std::string& path, bool local)> startOtherListing;
    std::function<void(bool enabled)> setControlsEnabled;  // the source and computer menus, Refresh
    std::function<void()> reloadData;
    std::function<void()> saveDataToDisk;
    std::function<void(const std::string& keyError)> askForKey;
    std::function<void()> logOutCancelledAccount;
    std::function<void()> checkForDevices;
    // A listing ended well while the sign-in's listing was awaited (the state's shouldCallSuccessfulLogin).
    std::function<void()> signInListed;
    std::function<void(const std::string& line)> trace;
  };

  static std::shared_ptr<RemoteTreeListing> create(RemoteTree& tree, const RestoreTabState& state,
                                                   std::shared_ptr<platform::Clock> clock, Hooks hooks);

  void fetchFilesFromServerAtPath(const std::string& path, bool local);
  // The answers of any listing source.
  void listingFinished(const RemoteTreeBuilder::Answer& answer);
  void listingFailed(const std::string& errorText, const std::string& rootPath);
  // A refresh: the listings under way are cancelled and forgotten.
  void cancelAll();
  std::size_t listingsUnderWay() const { return restListings_.size() + otherListings_; }
  PrivateKeyAttempts& keyAttempts() { return keyAttempts_; }

  void fileListingDidFinishSuccessfully(ZTSRESTListingController& controller) override;
  void fileListingDidFailWithError(const std::string& message, ZTSRESTListingController& controller) override;

 private:
  RemoteTreeListing(RemoteTree& tree, const RestoreTabState& state, std::shared_ptr<platform::Clock> clock, Hooks hooks)
      : tree_(tree), state_(state), keyAttempts_(std::move(clock)), hooks_(std::move(hooks)) {}
  void forget(const ZTSRESTListingController& controller);
  void finish(const RemoteTreeBuilder::Answer& answer);
  void fail(const std::string& errorText, const std::string& rootPath);
  void emptyFolder(const std::string& rootPath);
  void controls(bool enabled) {
    if (hooks_.setControlsEnabled) hooks_.setControlsEnabled(enabled);
  }

  RemoteTree& tree_;
  const RestoreTabState& state_;
  PrivateKeyAttempts keyAttempts_;
  Hooks hooks_;
  std::vector<std::shared_ptr<ZTSRESTListingController>> restListings_;
  std::size_t otherListings_ = 0;
};

}  // namespace velmor::app
