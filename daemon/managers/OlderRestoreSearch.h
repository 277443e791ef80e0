// The older server search of a restore: runs the storage utility (or, for an rsync account, rsync through
// the restore's tunnel) through the command runner's chunk-file mode, reads each chunk file of found items
// as it is written, and ends when the runner reports the end of the child: found, failed (the utility's
// failure markers, or for rsync "error:" in its error text) or cancelled. The utility runs as the profile
// user; its password and key reach it as paths of 0600 files, an rsync child's password through that
// child's environment alone. Owned by its search controller, which hands the results on.
// Threads: start, the runner's callbacks and every report run on the controller's serial queue; cancel and
// isRunning may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/foundation/VDCommandDelegate.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "daemon/managers/RestoreSearchOutput.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class OlderRestoreSearch final : public velmor::VDCommandDelegate,
                                 public std::enable_shared_from_this<OlderRestoreSearch> {
 public:
  // Detailed types the argument cases tell apart.
  static constexpr std::int32_t kTrashRestore = 3;
  static constexpr std::int32_t kSnapshotRestore = 5;
  // The largest chunk file read.
  static constexpr off_t kLargestChunk = 16 * 1024 * 1024;

  struct Input {
    std::string executable;
    bool isZTS = true;  // NO: an rsync account
    bool isDedup = false;
    bool isFolderVersionRestore = false;
    std::int64_t folderVersion = 0;
    std::int32_t detailedType = 0;
    std::string port;  // T; for rsync the tunnel's local port option
    std::string proxy;  // X
    std::map<std::string, std::string> proxyEnvironment;
    std::string deviceId;  // D
    std::string userName;
    std::string server;
    std::string root;
    std::string searchKey;
    std::string passwordFile;  // P and K: paths of the 0600 files holding the encoded secrets
    std::string keyFile;
    std::string snapshotEndDate;  // E
    std::string rsyncPassword;  // the rsync child's RSYNC_PASSWORD
    std::string searchFolder;  // where the chunk files go; made by the caller
    std::string parentFolder;  // rsync entries are named below it
    std::optional<std::string> runAsUser;
  };

  struct Sink {
    std::function<void()> started;
    std::function<void(RestoreSearchOutput::Found)> found;
    std::function<void()> finished;
    std::function<void(const std::string&)> failed;
    std::function<void()> cancelled;
  };

  OlderRestoreSearch(std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<platform::Clock> clock);
  ~OlderRestoreSearch() override;

  // The arguments after the executable, by the first case whose condition holds.
  static std::vector<std::string> argumentsFor(const Input& input);
  // The lines of one chunk file, read without following a link (nothing from a file that is no chunk); the
  // file is removed after reading.
  static std::vector<std::string> readDataFromFile(const std::string& path);
  // The same file's whole text (nothing for a file that is no chunk), removed after reading.
  static std::optional<std::string> readTextFromFile(const std::string& path);
  // The names of the plain files of a chunk folder in the order the runner wrote them (not those it is still
  // writing).
  static std::vector<std::string> chunkFilesInWrittenOrder(const std::string& folder);

  // False (nothing started, nothing reported) while a run of this object is still going.
  bool startSearch(Input input, Sink sink);
  void cancel();
  bool isRunning() const { return running_.load(); }

  void readOutPut(velmor::VDCommandExcecuter& runner) override;
  void ztsTaskFinished(velmor::VDCommandExcecuter& runner) override;

 private:
  RestoreSearchOutput::Found parse(std::string_view block) const;

  const std::shared_ptr<platform::DispatchQueue> queue_;
  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex runnerMutex_;
  std::unique_ptr<velmor::VDCommandExcecuter> runner_;
  // Only on the queue.
  Input input_;
  Sink sink_;
};

}  // namespace velmor::daemon
