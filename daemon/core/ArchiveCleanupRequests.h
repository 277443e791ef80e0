// The daemon controller's side of archive cleanup and of the cleanup database rebuild: one cleanup
// controller per profile (replaced when another account asks), one rebuild per profile and account,
// the replies to the profile's applications. The client-dispatch thread only checks and queues: list
// builds run on each profile's cleanup queue and rebuilds on their runner's queue. Made once by the
// daemon controller; safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/dedup/ArchiveCleanupController.h"
#include "daemon/dedup/ArchiveCleanupDBRecreateController.h"

namespace velmor::daemon {

class UserDS;

class ArchiveCleanupRequests : public ArchiveCleanupHost, public ArchiveCleanupDBRecreateHost {
 public:
  // Requires: the registry outlives this object.
  explicit ArchiveCleanupRequests(UserDS& registry);
  ~ArchiveCleanupRequests() override;
  ArchiveCleanupRequests(const ArchiveCleanupRequests&) = delete;
  ArchiveCleanupRequests& operator=(const ArchiveCleanupRequests&) = delete;

  // "ArchiveCleanup": data "Profile", "UserName", "state" ("start" or "deleted"), "selectiveCleanup",
  // "filePath". Requires: the names were checked and the client may act for the profile.
  void performArchiveCleanup(const nlohmann::json& data);
  // "RecreateArchiveCleanupDB": data "ProfileName", "UserName", "isDedup", "MPCName"; same requirement.
  void recreateArchiveCleanupDB(const nlohmann::json& data);

  std::shared_ptr<ArchiveCleanupController> getArchiveControllerForProfile(const std::string& profile,
                                                                           const std::string& userName);
  void AddArchiveCleanupDBRecreateController(std::shared_ptr<ArchiveCleanupDBRecreateController> controller,
                                             const std::string& profile, const std::string& userName);
  void RemoveArchiveCleanupDBRecreateControllerForProfile(const std::string& profile, const std::string& userName);
  bool hasRebuildFor(const std::string& profile, const std::string& userName) const;
  void ArchiveCleanupDBRecreationComplete(ArchiveCleanupDBRecreateController& controller, bool isSuccessfull);

  // Waits until the queued list builds of every profile have run (tests, shutdown).
  void waitForListBuilds();

  void sendArchiveCleanupState(const std::string& profile, const std::string& userName,
                               const std::string& state) override;
  int typeOfUser(std::string_view userName) override;
  std::string currentMPCNameForUser(std::string_view userName) override;
  std::shared_ptr<DataBaseController> dbControllerForUser(const std::string& account,
                                                          const std::string& profile) override;
  std::string ztsServerPort(const std::string& profile) override;

 private:
  class RebuildDelegate;

  UserDS& registry_;
  std::shared_ptr<RebuildDelegate> delegate_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ArchiveCleanupController>> cleanups_;
  std::map<std::string, std::shared_ptr<ArchiveCleanupDBRecreateController>> rebuilds_;
};

}  // namespace velmor::daemon
