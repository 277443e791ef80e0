// What a listing tells the screen that asked for it, on the main queue, and what it asks of that screen.
// Bodies are empty by default.
#pragma once

#include <string>

namespace velmor::app {

class ZTSListingController;

// The screen a listing is for: the restore browser and the tree trash list a dedup computer their own way.
enum class ListingScreen { restoreBrowser, treeTrash, other };

class ZTSListingControllerDelegate {
 public:
  virtual ~ZTSListingControllerDelegate() = default;
  virtual void fileListingDidStart(ZTSListingController& /*controller*/) {}
  virtual void fileListingDidFinishSuccessfully(ZTSListingController& /*controller*/) {}
  virtual void fileListingDidFailWithError(const std::string& /*error*/, ZTSListingController& /*controller*/) {}
  virtual void fileListingDidRetry() {}
  virtual void fileListingDidCancel(ZTSListingController& /*controller*/) {}
  // A device listing whose database could not be read.
  virtual void fileListingDidFailWithError(ZTSListingController& /*controller*/) {}

  virtual ListingScreen listingScreen() const { return ListingScreen::other; }
  // The dedup computer the screen shows.
  virtual std::string mRestoreDeviceId() const { return {}; }
};

}  // namespace velmor::app
