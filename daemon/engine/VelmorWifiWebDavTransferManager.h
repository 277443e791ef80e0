// Sends the small files of a local backup to a Wi-Fi disk by WebDAV: the engines (the storage utility, run
// as the profile's user) prepare each file in a temporary folder of that user's inside a root-owned holder
// under the account's RootUserFolder, and report it here (this object is their manager); each is PUT, one at
// a time on a serial thread, over HTTPS to the device whose certificate is pinned, and passed on to the
// local-backup manager as backed up (2xx) or failed (anything else). Made by the local-backup manager
// (create, setMainManager, initialize); engines call in from their threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/engine/WebDavTransferMainManager.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

class VelmorWifiWebDavTransferManager : public VelmorEngineOperationManagerProtocol,
                                        public std::enable_shared_from_this<VelmorWifiWebDavTransferManager> {
 public:
  struct Settings {
    // The device's address with four "%@" (account user name, temporary folder name, folder id, file
    // name), from the setting "VelmorWifiWebdavURL"; https only.
    std::string urlTemplate;
    // The device's certificate (base64 DER, setting "WifiDiskCertificate"), the only trust anchor.
    std::string pinnedCertificate;
    std::string userName;
    // The operation's engine destination: its last component names the temporary folder.
    std::string engineDestination;
    // The account's RootUserFolder, which holds the temporary folder.
    std::string rootUserFolder;
    // The profile's user, who runs the utility: the temporary folder is theirs, and its files are read with
    // their rights only (a link they plant there leads to nothing they could not read themselves). Without
    // one the folder is root's alone.
    std::optional<platform::FileIdentity::User> profileUser;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  };

  static constexpr std::uint64_t kUploadsPerSession = 500;
  static constexpr std::string_view kRefusedTemplate =
      "Reason: The Wi-Fi disk's address must be an https address with its certificate pinned.";
  static constexpr std::string_view kTemporaryFolderError =
      "Reason: The folder for the Wi-Fi disk's files cannot be prepared.";

  static std::shared_ptr<VelmorWifiWebDavTransferManager> create();
  ~VelmorWifiWebDavTransferManager() override;

  // Not owned; a report after it went is dropped.
  void setMainManager(std::weak_ptr<WebDavTransferMainManager> manager);
  // The settings from the daemon's settings and resource for the account and destination.
  static Settings settingsFor(std::string_view userName, std::string_view engineDestination,
                              std::string_view profileName);
  // Checks the address and certificate and prepares the temporary folder; false with the reason otherwise.
  bool initialize(const Settings& settings, std::string& error);
  // Queued files are not sent, engine completions no longer passed on; the end is reported once more.
  void stopTransferOperation();
  bool didCompleteTransfer() const;
  const std::string& wifrArididTempDestination() const { return temporaryFolder_; }

  bool shouldStartEngineWithEngineNumber(std::int64_t /*engineNumber*/) const { return true; }
  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           const EngineDetails& details) override;
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails& details) override;
  void engineDidCompleteProcessingwithEngineDetails(const EngineDetails& details) override;
  void reAdjustConsideredFilesCount(std::uint64_t consideredFileCount,
                                    std::uint64_t failureFileCount) override;
  bool shouldStopTransfer() const { return shouldStopTransfer_.load(); }

  std::uint64_t filesConsideredForTransfer() const { return considered_; }
  std::uint64_t filesCompletedTransfer() const { return completed_; }
  std::uint64_t filesFailedTransfer() const { return failed_; }
  // Upload sessions (connections) made so far (tests).
  std::uint64_t sessionsCreated() const { return sessions_; }
  // Blocks until everything queued so far has run (tests).
  void waitUntilQueueIsEmpty();

  // A text as one path segment of a URL: every byte but the unreserved ones percent-encoded.
  static std::string encodedSegment(std::string_view text);

 private:
  VelmorWifiWebDavTransferManager();
  struct Session;
  // Runs `work` on the queue while this manager still exists.
  void enqueue(std::function<void()> work);
  void transferFileToWifiDisk(const VelmorCoreOperationProgressModel& progress, const EngineDetails& details);
  void completeTransferProcess();
  void resetSessionAfter500Transfers();
  // One PUT of the file to the URL; the HTTP status, or 0 with the reason for a transport failure.
  long put(const std::string& path, const std::string& url, std::string& error);
  std::string urlFor(std::string_view folderId, std::string_view fileName) const;
  void reportFailure(const VelmorCoreOperationProgressModel& progress, const EngineDetails& details,
                     const std::string& reason);
  std::shared_ptr<WebDavTransferMainManager> mainManager() const;

  Settings settings_;
  std::string temporaryFolder_;
  mutable std::mutex managerMutex_;
  std::weak_ptr<WebDavTransferMainManager> mainManager_;
  std::mutex errorMutex_;

  std::atomic<std::uint64_t> considered_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> sessions_{0};
  std::atomic<bool> shouldStopTransfer_{false};

  // The serial queue "wifiLessThan3MBTransferQueue": one thread, work in order. The thread shares only this
  // state, so the manager may go while (or from) work runs; work of a manager that went is skipped.
  struct WorkQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool busy = false;
    bool quitting = false;
  };
  static void runQueue(const std::shared_ptr<WorkQueue>& queue);
  const std::shared_ptr<WorkQueue> queue_ = std::make_shared<WorkQueue>();

  // Used only on the queue's thread.
  std::unique_ptr<Session> session_;
};

}  // namespace velmor::daemon
