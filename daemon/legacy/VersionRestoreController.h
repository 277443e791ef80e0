// The restore of one earlier version of one file of a storage-service account, from the service or from the
// account's folder on a local drive: one run of the storage utility, as the profile's user, over a one-line list naming the stored version ("_DKVER" and three
// digits), into the restore's checked destination. The work folder "<UserFolder>/Operation/version" is made
// anew, 0700 and owned by that user; the cancel file, the list and its copy are written atomically with that
// owner, and the password and key reach the utility as 0600 files of the run, removed at its end. Each
// output line becomes a progress record for the delegate; the run ends once: a success, a failure when the
// utility wrote an error or did not exit with 0, or a cancel.
// Created and started on the main queue, where the utility's output and end are reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorProcessLib.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

// One stored version of a file, as the client's request describes it.
struct VDVersion {
  std::string fileName;
  std::string LMD;
  // The size as shown.
  std::string size;
  // The version number as text.
  std::string version;
  std::int64_t versionID = 0;
  double SizeinBytes = 0;
  bool restore() const { return false; }
  bool download() const { return false; }
};

// What a version restore tells its delegate (the restore controller). Every default does nothing. Called on
// the main queue.
class VersionRestoreProtocol {
 public:
  virtual ~VersionRestoreProtocol() = default;
  virtual void versionRestoreDidStart() {}
  virtual void versionRestoreDidReceiveData(const nlohmann::json& /*record*/) {}
  // The one end: success, or the failure's text.
  virtual void versionRestoreDidFinish(const std::optional<std::string>& /*failure*/) {}
  virtual void versionRestoreDidCancel() {}
};

class VersionRestoreController final : public VelmorProcessLibController {
 public:
  struct Setup {
    OperationProfile profile;
    ClientUser user;
    std::string userFolder;
    std::string executor;
    std::string proxyArgument;
    std::string destination;
    std::string versionFilePath;
    std::string displayFilePath;
    bool isDedupServer = false;
    bool dedupTrash = false;
    std::string deviceId;
    std::string nickName;
    VDVersion version;
    // A run from a local drive: the account's machine folder there (empty for an online run).
    std::string localStore;
    // Set only once the account's key checksums were found valid: the local run may then name its
    // default-key mode.
    bool defaultKeyChecked = false;
  };
  // The files a run's command line names.
  struct Files {
    std::string workFolder, outputFile, errorFile, errorLog, cancelFile, sourceFile, passwordFile, keyFile;
  };

  VersionRestoreController(Setup setup, std::weak_ptr<VersionRestoreProtocol> delegate,
                           std::shared_ptr<platform::DispatchQueue> mainQueue, std::shared_ptr<platform::Clock> clock);
  ~VersionRestoreController() override;

  // The utility's arguments after the executable, for an online or a local-drive run (of a dedup account or
  // not).
  static std::vector<std::string> arguments(const Setup& setup, const Files& files);
  // One progress record of an output line; nullopt for a line that is no transfer line.
  nlohmann::json recordOfLine(std::string_view line, double elapsedSeconds) const;
  // The transfer mode shown for the utility's transfer type.
  static std::string transferMode(std::string_view type);

  // What the session log says of the version restored: its shown path, its version and its size.
  std::string sessionLogLine() const;

  // Starts the run; the failure's text when it cannot start (nothing then runs).
  std::optional<std::string> versionRestore();
  // "3" into the cancel file and the utility stopped; the end is a cancel.
  void cancelRestore();
  bool isRunning() const;
  const std::vector<std::string>& lastArguments() const { return lastArguments_; }

  // VelmorProcessLibController
  void updateProgress(std::string_view lines, VelmorProcessLib& OfEngine) override;
  void getError(std::string_view text, VelmorProcessLib& OfEngine) override;
  void processFinishedOfEngine(VelmorProcessLib& runner) override;

 private:
  Setup setup_;
  std::weak_ptr<VersionRestoreProtocol> delegate_;
  std::shared_ptr<platform::DispatchQueue> main_;
  std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<VelmorProcessLib> engine_;
  std::unique_ptr<UtilitySecretFiles> secrets_;
  Files files_;
  std::vector<std::string> lastArguments_;
  platform::Clock::SteadyTime started_{};
  std::atomic<bool> restoring_{false};
  std::atomic<bool> cancelled_{false};
  std::string errorText_;
};

}  // namespace velmor::daemon
