// The start of a restore from the Restore tab: the Restore button's checks in their order, the storing of
// the selection (no request goes out when it could not be stored, as the daemon would read an older one),
// the common gate with the trusted-device check, and the sending of the kind's request. The window parts
// (alerts, the code window, the versions pane) are reached through hooks. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreRequestBuilder.h"
#include "app/restore/RestoreSetStore.h"
#include "app/restore/RestoreTabState.h"

namespace velmor::app {

class RestoreStarter {
 public:
  struct Hooks {
    std::function<void(const std::string& text, const std::string& title)> alert;
    std::function<void(const std::string& line)> trace;
    std::function<bool()> driveMounted;
    std::function<bool()> reIndexing;
    std::function<int()> selectedSourceTag;
    // The versions pane is shown with a selected row: it restores that version instead.
    std::function<bool()> versionRowSelected;
    std::function<void()> performVersionRestore;
    // The versions pane's file-version request (kinds 1 and 2); nullopt without a selected version.
    std::function<std::optional<nlohmann::json>()> fileVersionDetails;
    // The trusted-device check: its window, its answer (1, 2, 0) and the mailing that opens the window.
    std::function<bool()> trustWindowVisible;
    std::function<void()> bringTrustWindowToFront;
    std::function<int()> checkForTrustedIP;
    // Why the check answered 0, in words.
    std::function<std::string()> trustFailureReason;
    std::function<void()> sendTrustedOTPToEmail;
    std::function<void()> resetRestoreControls;
    // The Yes/No question before a folder-version restore; none answers No.
    std::function<bool(const std::string& question)> confirm;
    // The session logs' folder (its "Restore" folder is made at a start) and the log file time (the
    // current time's form by default).
    std::string sessionLogsFolder;
    std::function<std::string()> fileTime;
    // A restore refused before it went to the daemon leaves a failed "Restore" in the day's logs, its
    // session log naming the reason.
    std::string versionLine;
    std::function<void(const std::string& name)> recordStart;
    std::function<void(const std::string& name, bool success, long total, const std::string& log)> recordEnd;
    std::function<std::string()> sessionTime;  // default: the session-log time
  };

  RestoreStarter(RestoreTabState& state, const RemoteTree& tree, RestoreRequestBuilder& builder, Hooks hooks)
      : state_(state), tree_(tree), builder_(builder), hooks_(std::move(hooks)) {}

  // The Restore button. files: the restore-set files of the current mode. Answers whether a request went out
  // (or waits for the code window).
  bool RstoreFileFromServer(int senderTag, const RestoreSetFiles& files, RestoreRequestBuilder::Sources sources);
  // The common gate of every kind. A restore of a device search's results is local: it needs no
  // trusted-device check.
  bool startRestoreOperationWithType(int kind, const RestoreRequestBuilder::Sources& sources,
                                     bool isLocalSearch = false);
  // The menu's restore of a folder as it was n versions back (0 the newest): the folder alone becomes the
  // restore set of the mode and its request goes through the common gate. Answers whether a request went
  // out (or waits for the code window).
  bool restoreFolderVersion(long n, const std::string& folderPath, const RestoreSetFiles& files,
                            const RestoreRequestBuilder::Sources& sources);
  static std::string folderVersionQuestion(long n);

  // After a good code: the kind kept while the window was open.
  bool sendAfterTrust(const RestoreRequestBuilder::Sources& sources);

  const std::vector<std::string>& mRestoreFilesList() const { return mRestoreFilesList_; }
  // What the restore that waits for the code window goes out with (its snapshot list included); set only
  // when this start asked for a code.
  const std::optional<RestoreRequestBuilder::Sources>& pendingSources() const { return pendingSources_; }

 private:
  void alert(const char* text, const std::string& title = {});
  // Makes the session logs' "Restore" folder when missing; with a path, names the restore's log in it.
  void makeSessionLogFolder(bool withPath);
  // The trusted-device check asked at that time failed: the person reads why, and the logs keep it.
  void refuseAfterTrustCheck(const RestoreRequestBuilder::Sources& sources, const std::string& asked);
  std::string sessionTime() const;
  // Builds and sends the kind's request: a version kind's from the versions pane.
  bool send(int kind, const RestoreRequestBuilder::Sources& sources, bool isLocalSearch);

  RestoreTabState& state_;
  const RemoteTree& tree_;
  RestoreRequestBuilder& builder_;
  Hooks hooks_;
  std::vector<std::string> mRestoreFilesList_;
  std::optional<RestoreRequestBuilder::Sources> pendingSources_;
};

}  // namespace velmor::app
