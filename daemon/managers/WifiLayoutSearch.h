// The search of a Wi-Fi storage device's folder layout on a local destination: walks the machine folders
// of the account ("<drive>/<application>Local/WIFI/<account>/<machine>/6D8E774E749/...") and delivers each
// file as "/<machine>/<path below the fixed folder>", once for every search key that name holds,
// in batches of 20 and the rest at the end. The walk lists with the profile user's rights, on a thread of
// its own; every report goes to the controller's serial queue, in order. Owned by its search controller.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/apphelpers/folderEnumeratorDelegateProtocol.h"
#include "daemon/managers/RestoreSearchEntry.h"
#include "platform/DispatchQueue.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

class WifiLayoutSearch final : public velmor::folderEnumeratorDelegateProtocol,
                               public std::enable_shared_from_this<WifiLayoutSearch> {
 public:
  static constexpr std::string_view kFixedFolder = "6D8E774E749";
  static constexpr std::string_view kIndexFolder = "LDBNEW";
  static constexpr std::size_t kBatchSize = 20;

  struct Input {
    std::string destinationDrive;
    std::string applicationName;
    std::string userName;
    std::string searchKey;
    bool globalSearch = false;
    // The single-folder form: destination drive, account user name, first component of the key.
    std::string tempStructureFormat;
    std::optional<platform::FileIdentity::User> actAs;
  };

  struct Sink {
    std::function<bool()> isRunning;
    std::function<void(std::vector<RestoreSearchEntry>)> found;
    std::function<void()> finished;
    std::function<void()> cancelled;
  };

  explicit WifiLayoutSearch(std::shared_ptr<platform::DispatchQueue> queue);
  ~WifiLayoutSearch() override;

  // "<drive>/<application>Local/WIFI/<account>".
  static std::string accountBase(const Input& input);
  // The entry of a found path: its machine folder and the path below the fixed folder, relative to the
  // account's base; nullopt for a path outside that layout.
  static std::optional<std::string> entryNameFor(const std::string& base, const std::string& path);

  // Starts the walk; a walk still going is stopped first.
  void performSearchUsingTempFolderStructure(Input input, Sink sink);
  void stop();

  void didFoundFile(const std::string& path) override;
  void didEndCalculation() override;

 private:
  void post(std::function<void()> report);
  void joinWalk();

  const std::shared_ptr<platform::DispatchQueue> queue_;
  std::unique_ptr<velmor::FolderEnumerator> walker_;
  std::thread walk_;
  // Set before a walk starts, read on its thread.
  std::string base_;
  std::vector<std::string> keys_;
  Sink sink_;
  std::mutex batchMutex_;
  std::vector<RestoreSearchEntry> batch_;
  std::atomic<bool> stoppedForCancel_{false};
};

}  // namespace velmor::daemon
