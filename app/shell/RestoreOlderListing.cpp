/*
 * Runs one controller per asked folder and turns its callback into an Answer or an error for the
 * options. The list of runs is the working state: start adds a run and take removes it when it
 * answers. A callback whose run is no longer listed is dropped, which is how cancelAll silences
 * it.
 */
#include "app/shell/RestoreOlderListing.h"

#include <algorithm>

namespace velmor::app {

std::shared_ptr<RestoreOlderListing> RestoreOlderListing::create(Options options) {
  return std::shared_ptr<RestoreOlderListing>(new RestoreOlderListing(std::move(options)));
}

void RestoreOlderListing::start(const std::string& path) {
  auto controller = RSyncListingController::create();
  controller->setDelegate(std::static_pointer_cast<RSyncListingControllerDelegate>(shared_from_this()));
  controller->setPathRoot(path);
  // Listed before it starts, since take would drop an answer that came during startListing.
  running_.push_back(controller);
  controller->startListing();
}

std::shared_ptr<RSyncListingController> RestoreOlderListing::take(const RSyncListingController& controller) {
  const auto found = std::find_if(running_.begin(), running_.end(),
                                  [&](const auto& run) { return run.get() == &controller; });
  if (found == running_.end()) return nullptr;
  // This copy keeps the controller alive after the erase.
  auto run = *found;
  running_.erase(found);
  return run;
}

void RestoreOlderListing::fileListingDidFinishSuccessfully(RSyncListingController& controller) {
  const auto run = take(controller);
  if (!run || !options_.finished) return;
  RemoteTreeBuilder::Answer answer;
  answer.rootPath = run->rootPath();
  answer.entries.assign(run->fileList().begin(), run->fileList().end());
  options_.finished(answer);
}

void RestoreOlderListing::fileListingDidFailWithError(const std::string& error, RSyncListingController& controller) {
  const auto run = take(controller);
  if (run && options_.failed) options_.failed(error, run->rootPath());
}

}  // namespace velmor::app
