// The Restore tab's folder listings of an older account, through the service's list-files script: each
// asked folder gets its own RSyncListingController, kept until it answers, whose entries go back to the
// tab's tree listing (or a failure with the folder it was for). An account on the older web hosts is
// listed through the long script. A cancelled run tells nothing. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/remote/RSyncListingController.h"
#include "app/restore/RemoteTreeBuilder.h"

namespace velmor::app {

class RestoreOlderListing : public RSyncListingControllerDelegate,
                            public std::enable_shared_from_this<RestoreOlderListing> {
 public:
  struct Options {
    // Whether the signed-in account is on the older web hosts; none: it is not.
    std::function<bool()> isW2Account;
    std::function<void(const RemoteTreeBuilder::Answer& answer)> finished;
    std::function<void(const std::string& errorText, const std::string& rootPath)> failed;
  };

  static std::shared_ptr<RestoreOlderListing> create(Options options);

  void start(const std::string& path);
  // Forgets every run under way; none of them answers.
  void cancelAll() { running_.clear(); }
  std::size_t listingsUnderWay() const { return running_.size(); }

  void fileListingDidFinishSuccessfully(RSyncListingController& controller) override;
  void fileListingDidFailWithError(const std::string& error, RSyncListingController& controller) override;
  bool isW2Account() const override { return options_.isW2Account && options_.isW2Account(); }

 private:
  explicit RestoreOlderListing(Options options) : options_(std::move(options)) {}
  // The run, taken out of the ones under way; null when it was cancelled.
  std::shared_ptr<RSyncListingController> take(const RSyncListingController& controller);

  Options options_;
  std::vector<std::shared_ptr<RSyncListingController>> running_;
};

}  // namespace velmor::app
