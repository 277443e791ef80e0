/*
 * Takes a folder listing from request to finished tree. fetchFilesFromServerAtPath turns the
 * controls off and starts either a REST controller, kept in restListings_, or a listing behind a
 * hook, counted in otherListings_. Both kinds of answer are taken off that list or count and then
 * meet in finish or fail, which turn the controls on again. The exception is a root answer that
 * asks for the device folder: finish then starts a second fetch and leaves the controls off.
 */
#include "app/restore/RemoteTreeListing.h"

#include <algorithm>

#include "app/restore/SnapshotCalendar.h"

namespace velmor::app {

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because weak_from_this and shared_from_this are used on it.
std::shared_ptr<RemoteTreeListing> RemoteTreeListing::create(RemoteTree& tree, const RestoreTabState& state,
                                                             std::shared_ptr<platform::Clock> clock, Hooks hooks) {
  return std::shared_ptr<RemoteTreeListing>(new RemoteTreeListing(tree, state, std::move(clock), std::move(hooks)));
}

void RemoteTreeListing::fetchFilesFromServerAtPath(const std::string& path, bool local) {
  controls(false);
  using Source = RemoteTreeBuilder::ListingSource;
  const Source source = RemoteTreeBuilder::chooseListingSource(
      state_, hooks_.shouldRunCLUCommand && hooks_.shouldRunCLUCommand(), local);
  if (source == Source::None) {
    // A dedup computer not chosen yet: nothing would answer, so the tree shows no data at once.
    if (tree_.root()) tree_.setChildren(*tree_.root(), {});
    if (hooks_.trace) hooks_.trace("file Listing Fail With Error Query");
    controls(true);
    if (hooks_.reloadData) hooks_.reloadData();
    return;
  }
  if (source != Source::RestApi) {
    // Counted before the hook runs, so a hook that answers at once finds its own count to take
    // off. Counted afterwards, the answer would leave 0 at 0 and the count would then stay at 1.
    ++otherListings_;
    if (hooks_.startOtherListing) hooks_.startOtherListing(source, path, local);
    return;
  }
  auto controller = ZTSRESTListingController::create();
  controller->setPathRoot(path);
  controller->setDelegate(weak_from_this());
  if (state_.isDedup) {
    controller->setIsDedup(true);
    controller->setDeviceId(state_.bareDeviceId());
    controller->setIsSnapshot(state_.isSnapShotForDedup);
    if (state_.isSnapShotForDedup) controller->setSnapshotEndDate(SnapshotCalendar::snapShotEndDate(state_.endDate));
  }
  // Kept before the start, so that an answer given inside startListing finds the controller to
  // forget.
  restListings_.push_back(controller);
  controller->startListing();
}

void RemoteTreeListing::forget(const ZTSRESTListingController& controller) {
  restListings_.erase(std::remove_if(restListings_.begin(), restListings_.end(),
                                     [&](const auto& kept) { return kept.get() == &controller; }),
                      restListings_.end());
}

void RemoteTreeListing::fileListingDidFinishSuccessfully(ZTSRESTListingController& controller) {
  // The answer is copied out first because forget may destroy the controller.
  const RemoteTreeBuilder::Answer answer{controller.rootPath(), controller.fileList()};
  const auto self = shared_from_this();  // the controller's last owner may be this list
  forget(controller);
  finish(answer);
}

void RemoteTreeListing::fileListingDidFailWithError(const std::string& message, ZTSRESTListingController& controller) {
  const std::string root = controller.rootPath();
  forget(controller);
  fail(message, root);
}

void RemoteTreeListing::listingFinished(const RemoteTreeBuilder::Answer& answer) {
  // A count already reset by cancelAll stays at 0; an unsigned decrement would wrap to a huge
  // number.
  if (otherListings_) --otherListings_;
  finish(answer);
}

void RemoteTreeListing::listingFailed(const std::string& errorText, const std::string& rootPath) {
  if (otherListings_) --otherListings_;
  fail(errorText, rootPath);
}

void RemoteTreeListing::finish(const RemoteTreeBuilder::Answer& answer) {
  RemoteTreeBuilder builder(tree_, state_);
  const auto outcome =
      builder.fileListingDidFinishSuccessfully(answer, hooks_.settings ? hooks_.settings() : RemoteTreeBuilder::Settings{});
  if (outcome.result == RemoteTreeBuilder::Outcome::Result::ListDeviceFolder) {
    if (hooks_.reloadData) hooks_.reloadData();
    fetchFilesFromServerAtPath(state_.mRestoreDeviceId, true);
    return;
  }
  if (outcome.selectionChanged && hooks_.saveDataToDisk) hooks_.saveDataToDisk();
  controls(true);
  if (hooks_.reloadData) hooks_.reloadData();
  if (state_.shouldCallSuccessfulLogin && hooks_.signInListed) hooks_.signInListed();
}

// The device folder's children hang directly under the root, so its id becomes the empty path:
// with device id "abc", "abc" gives "" and "abc/x" stays as it is. A path without a node changes
// nothing.
void RemoteTreeListing::emptyFolder(const std::string& rootPath) {
  const std::string key = rootPath == state_.mRestoreDeviceId && !rootPath.empty() ? std::string() : rootPath;
  RemoteTreeNode* folder = tree_.root() && key == tree_.root()->fullPath ? tree_.root() : tree_.nodeForPath(key);
  if (folder) {
    tree_.setChildren(*folder, {});
    // An empty folder not marked so would ask for its listing again each time
    // RemoteTreeModel::itemExpanded sees it.
    folder->isExpanded = true;
  }
}

void RemoteTreeListing::fail(const std::string& errorText, const std::string& rootPath) {
  controls(true);
  emptyFolder(rootPath);
  if (hooks_.reloadData) hooks_.reloadData();
  if (hooks_.trace) hooks_.trace("file Listing Fail With Error");
  switch (RemoteTreeBuilder::classifyError(errorText)) {
    case RemoteTreeBuilder::ListingFailure::EncryptionKey: {
      const std::string keyError = keyAttempts_.recordKeyFailure();
      if (hooks_.askForKey) hooks_.askForKey(keyError);
      break;
    }
    case RemoteTreeBuilder::ListingFailure::CanceledAccount:
      if (hooks_.logOutCancelledAccount) hooks_.logOutCancelledAccount();
      break;
    case RemoteTreeBuilder::ListingFailure::DeviceInformation:
      if (hooks_.checkForDevices) hooks_.checkForDevices();
      break;
    case RemoteTreeBuilder::ListingFailure::Other:
      keyAttempts_.recordOtherFailure();
      break;
  }
}

void RemoteTreeListing::cancelAll() {
  for (const auto& controller : restListings_) {
    // The delegate goes first, so a failure reported during the cancel cannot reach forget and
    // erase from the vector this loop is walking.
    controller->setDelegate({});
    controller->cancelListing();
  }
  restListings_.clear();
  otherListings_ = 0;
}

}  // namespace velmor::app
