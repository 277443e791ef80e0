// VelmorDaemon: the background service. Runs as root; all lasting work of the system happens here.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/http/HttpContext.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/DaemonTraceSinks.h"
#include "daemon/core/StartupSteps.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/DaemonConsoleStoreHost.h"
#include "daemon/remote/RemoteAccess.h"
#include "daemon/remote/persistentStorageReadWrite.h"
#include "platform/Bundle.h"
#include "platform/ProcessHeap.h"
#include "platform/RunLoop.h"
#include "platform/SignalWatch.h"

int main() {
  // Only the super-user may run the daemon; anyone else gets a silent, successful exit.
  if (getuid() != 0) return 0;
  // Before any thread: the service manager's stop is read by the run loop, never handled in a signal
  // handler, and every thread inherits the block.
  platform::SignalWatch::block({SIGTERM, SIGINT});

  // The daemon's texts and formats are English whatever the machine's language.
  setenv("LANGUAGE", "en", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "C.UTF-8");
  // A client that goes away mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Threads share a few heap arenas rather than several per core, and no arena keeps much freed memory: a
  // large message parsed and freed leaves the daemon about as large as before.
  platform::ProcessHeap::setBounds({});

  platform::Bundle::setProgramName("daemon");
  velmor::daemon::DaemonTraceSinks::install();
  // Before any child of this run: what an earlier run left stops, and this run's children die with it.
  velmor::daemon::StartupSteps::tieChildrenToThisRun();
  velmor::HttpContext::setCurrent(velmor::HttpContext::fromConfiguration());
  // A stop while no console user is known yet ends the daemon, which has nothing running.
  velmor::daemon::StartupSteps::waitForConsoleUserName(velmor::daemon::StartupSteps::askConsoleUserName,
                                                       [](std::chrono::seconds step) {
                                                         if (platform::SignalWatch::waitFor({SIGTERM, SIGINT}, step) != 0)
                                                           velmor::daemon::VelmorDaemonController::exitDaemon(0);
                                                       });

  platform::RunLoop loop;
  loop.bindMainQueue();
  auto controller = std::make_shared<velmor::daemon::VelmorDaemonController>(loop, velmor::daemon::UserDS::userDsObject());
  velmor::daemon::UserDS::installAsDaemonServices(controller);
  // The console settings store lives until the process ends; remote management only borrows it.
  auto& store = velmor::daemon::persistentStorageReadWrite::persistenceInstance();
  store.setDaemonControllerInstance(std::make_shared<velmor::daemon::DaemonConsoleStoreHost>(*controller));
  store.setDatabaseConnector(std::make_shared<velmor::daemon::WebSocketDatabaseConnector>());
  std::shared_ptr<velmor::daemon::ConsoleRecords> records(&store, [](velmor::daemon::ConsoleRecords*) {});
  // Lives, as the controller, until the process ends.
  controller->setRemoteManagement(std::make_shared<velmor::daemon::RemoteAccess>(
      velmor::daemon::UserDS::userDsObject(), velmor::daemon::RemoteAccess::forController(*controller), nullptr,
      velmor::daemon::RemoteTasks::Runner{}, records));

  const platform::SignalWatch termination(loop, {SIGTERM, SIGINT}, [&controller](int signal) {
    controller->terminationSignalReceived(signal);
  });
  loop.perform([&] {
    try {
      controller->awakeFromNib();
    } catch (const std::exception& error) {
      // A half-made daemon serves no one: end, and let the service manager start it again.
      velmor::daemon::DaemonTrace::daemon(std::string("Start-up failed: ") + error.what());
      velmor::daemon::VelmorDaemonController::exitDaemon(1);
    }
  });
  loop.run();
  velmor::DKBackupProgressLogger::progressLogger().flushAll();
  return 0;
}
