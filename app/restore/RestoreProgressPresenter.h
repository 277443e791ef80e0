// Follows a restore through the daemon's "operationProgress" messages: the start, the figures, the end of
// the file list, retries and the completion by its code, with the summary the daemon asks for. Restores
// that the search and trash views started are shown here too and those views are told of the end.
// Main thread only; the view is kept alive by its owner.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/restore/RestoreProgressView.h"
#include "app/restore/RestoreTabState.h"

namespace velmor::app {

class RestoreProgressPresenter {
 public:
  static constexpr const char* kCompleted = "Restore completed successfully";
  static constexpr const char* kFailed = "Restore failed";
  static constexpr const char* kCancelled = "Restore cancelled";
  static constexpr const char* kRetrying = "Retrying...";

  // The view is held as a plain pointer whose lifetime the tab guarantees.
  RestoreProgressPresenter(RestoreTabState& state, RestoreProgressView* view) : state_(state), view_(view) {}

  // The signed-in console user, whose restores end with a summary.
  void setLoggedInProfileName(const std::string& name) { loggedInProfileName_ = name; }
  // Whether the account's disconnect marker holds "1", asked at each restore's end: then the Restore button
  // stays disabled.
  void setDisconnected(std::function<bool()> disconnected) { disconnected_ = std::move(disconnected); }

  // Answers the progress type acted on, or -1 for a message that was dropped.
  int didReceiveOperationProgress(const nlohmann::json& message);

  void resetViewPreBackup();
  void resetViewPostBackup(const std::string& status);

  // The older route: the steps of the daemon's "Progress" messages, each on its own dictionary. A restore
  // of another client is taken up at its first message.
  void operationDidStart();
  void operationDidFinishFileListGeneration();
  void operationDidReceiveData(const nlohmann::json& data);
  void operationStartedRetrying();
  void operationDidFinishSuccessfully(const nlohmann::json& message);
  void operationDidFailWithError(const std::string& errorText, const nlohmann::json& message);
  void operationDidCancel(const nlohmann::json& message);
  void operationDidFailWithOverQuota(const std::string& errorText);
  // The older summary of a restore's end message; endTime is the time the summary is made.
  static std::string olderSummaryText(const nlohmann::json& message, long long totalFiles, const std::string& endTime);
  bool shouldDisplayRestorePercentage() const { return shouldDisplayRestorePercentage_; }
  long long mTotalFileCount() const { return mTotalFileCount_; }

  // The summary of a restore's statistics.
  // With operationResult (the daemon's decided result, when its message has one) its words end the text in
  // place of the error text.
  static std::string summaryText(const nlohmann::json& statsData,
                                 const nlohmann::json& operationResult = nlohmann::json());
  // The message of a failed restore.
  static std::string failureText(const std::string& errorText);
  // The job name of an operationDetailedType; empty for one outside the table.
  static std::string jobName(long long detailedType);
  // The pause and resume message of the running restore.
  static nlohmann::json pauseMessage(bool pause, const std::string& profile, const std::string& mpcName,
                                     const std::string& userName, bool localDisk);

  // The view the running restore was started from.
  RestoreProgressView::Starter starter() const;

 private:
  void operationReceivedProgressDataWithData(const nlohmann::json& data);
  // The figures of a progress dictionary, of either route.
  void showProgress(const nlohmann::json& progress);
  // The older route's taking up of another client's restore at a progress message.
  void olderOtherClientSetUp(const nlohmann::json& data);
  // An older end's common steps, then whether the restore was this console user's and not started remotely.
  void olderEnded(const std::string& status);
  bool olderSummaryIsOurs(const nlohmann::json& message) const;
  void didReceiveCompleteOperationProgress(const nlohmann::json& message);

  RestoreTabState& state_;
  RestoreProgressView* view_;
  std::string loggedInProfileName_;
  std::function<bool()> disconnected_;
  bool shouldDisplayRestorePercentage_ = false;
  long long mTotalFileCount_ = 0;
};

}  // namespace velmor::app
