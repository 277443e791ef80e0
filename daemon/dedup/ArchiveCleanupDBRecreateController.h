// Rebuilds the cleanup table of a profile's file database from the storage utility's listing of this
// machine's server folder. The old cleanup database is set aside first and comes back when the run fails;
// the delegate hears exactly one end. Made in a shared_ptr (the runner reports to it weakly); output is
// handled on the runner's callback queue, so the client-dispatch thread never waits on the database.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/UtilitySecretFiles.h"
#include "daemon/dedup/CleanupListingRecorder.h"
#include "daemon/dedup/CleanupTableBuild.h"
#include "daemon/engine/VDRProcessLib.h"
#include "daemon/engine/VDRProcessLibController.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class ArchiveCleanupDBRecreateController;

class ArchiveCleanupDBRecreateControllerProtocol {
 public:
  virtual ~ArchiveCleanupDBRecreateControllerProtocol() = default;
  virtual void ArchiveCleanupDBRecreationComplete(ArchiveCleanupDBRecreateController& /*controller*/,
                                                  bool /*isSuccessfull*/) {}
};

// What the rebuild needs of the account registry.
class ArchiveCleanupDBRecreateHost {
 public:
  virtual ~ArchiveCleanupDBRecreateHost() = default;
  virtual std::shared_ptr<DataBaseController> dbControllerForUser(const std::string& account,
                                                                  const std::string& profile) = 0;
  // The storage server's port for the profile ("443" unless set).
  virtual std::string ztsServerPort(const std::string& /*profile*/) { return "443"; }
};

class ArchiveCleanupDBRecreateController : public VDRProcessLibController,
                                           public std::enable_shared_from_this<ArchiveCleanupDBRecreateController> {
 public:
  static constexpr std::size_t kBatch = CleanupListingRecorder::kBatch;

  // nullptr for a request without a valid "ProfileName" and "UserName", or (not on a dedup server) without
  // a plain "MPCName". host outlives the controller (the registry owns both).
  static std::shared_ptr<ArchiveCleanupDBRecreateController> initWithDetails(const nlohmann::json& request,
                                                                             ArchiveCleanupDBRecreateHost& host);
  ~ArchiveCleanupDBRecreateController() override;

  void setDelegate(std::weak_ptr<ArchiveCleanupDBRecreateControllerProtocol> delegate);
  // The whole start. false (and the delegate told false) when nothing could start; the old cleanup
  // database is then untouched.
  bool InitializeArchiveCleanupDBRecreation();

  void updateProgress(std::string_view text, VDRProcessLib& engine) override;
  void getError(std::string_view text, VDRProcessLib& engine) override;
  void processFinishedOfEngine(VDRProcessLib& engine) override;

  const std::string& profileName() const { return profileName_; }
  const std::string& userName() const { return userName_; }
  bool isDedupUser() const { return isDedupUser_; }
  const std::string& mpcName() const { return mpcName_; }
  const std::string& deviceId() const { return deviceId_; }
  const std::vector<std::string>& engineArguments() const { return engineArguments_; }
  const std::string& sourceFolder() const { return sourceFolder_; }

  // The set-aside name for a cleanup database: "<stem>_old.dk", else "<stem>_old_<n>.dk", the first free.
  static std::string setAsideName(const std::string& cleanupDBPath);
  // The cleanup path of a server name: a dedup account's as it is, else without the machine folder.
  std::string GetFolderPathToBeInserted(const std::string& serverName) const;

 private:
  ArchiveCleanupDBRecreateController(ArchiveCleanupDBRecreateHost& host) : host_(host) {}
  void fail(const std::string& why);
  void report(bool success);
  void restoreOldDatabase();
  void RemoveTempFiles();

  ArchiveCleanupDBRecreateHost& host_;
  std::weak_ptr<ArchiveCleanupDBRecreateControllerProtocol> delegate_;
  std::shared_ptr<VDRProcessLib> taskEngineOperation_;
  std::string profileName_;
  std::string userName_;
  bool isDedupUser_ = false;
  std::string mpcName_;
  std::string deviceId_;
  std::vector<std::string> engineArguments_;
  std::string sourceFolder_;
  std::shared_ptr<DataBaseController> dbcontroller_;
  std::string setAsidePath_;
  std::unique_ptr<UtilitySecretFiles> secrets_;

  std::mutex mutex_;
  // Made before the run starts; its output is recorded under mutex_.
  std::unique_ptr<CleanupTableBuild> build_;
  std::unique_ptr<CleanupListingRecorder> recorder_;
  bool failed_ = false;
  bool reported_ = false;
};

}  // namespace velmor::daemon
