// Makes the manager of an operation for its main controller, filled with what the controller prepared. The
// daemon hands its factory to the controllers through the engine host; tests hand in fakes. This base
// makes only UnavailableOperationManager, whatever the kind (the daemon's factory makes the real ones).
// Safe to call from any thread.
#pragma once

#include <memory>
#include <string>

#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/OperationManager.h"
#include "daemon/engine/VelmorCoreOperationManagerProtocols.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class EngineHost;

// Which manager runs an operation: backups of online, network-drive and local sets enumerate their set;
// online backups of rsync accounts have their own; every restore has the restore manager.
enum class OperationManagerKind { EnumerateBackup, RsyncBackup, Restore };

// What a main controller gives its manager before the operation runs.
struct OperationManagerSetup {
  // The main controller; the manager holds it weakly and reports to it.
  std::weak_ptr<VelmorCoreOperationManagerProtocols> controllerDelegate;
  VelmorUserData userObject;
  std::string profile;
  // Shared with the controller, which outlives the run.
  std::shared_ptr<VelmorOperationDataModel> operationData;
  bool notifySpecialFailureState = true;
};

class OperationManagerFactory {
 public:
  // host: told which managers this build lacks; nullptr tells no one. Requires: it outlives the factory.
  explicit OperationManagerFactory(EngineHost* host = nullptr) : host_(host) {}
  virtual ~OperationManagerFactory() = default;

  // A manager for one operation, never nullptr.
  virtual std::shared_ptr<OperationManager> makeOperationManager(OperationManagerKind kind,
                                                                 const OperationManagerSetup& setup);

 private:
  EngineHost* const host_;
};

}  // namespace velmor::daemon
