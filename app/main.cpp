// VelmorApp: one QApplication, the main queue bound to its loop before anything else can post to it, the
// check that no other start of the user runs, then the main controller, which builds the window and the
// screens and starts the automatic sign-in. At the end of the loop the controller's last requests leave
// before the process does.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "app/shell/SingleInstance.h"
#include "app/shell/ToolTipDelayStyle.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDMainWindow.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/Bundle.h"

namespace {

// A termination signal only writes a byte here; the loop reads it and quits the ordinary way.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Bundle::setProgramName("app");
  QApplication::setOrganizationName(QStringLiteral("velmor"));
  QApplication::setApplicationName(QStringLiteral("VelmorApp"));
  QApplication application(argc, argv);
  // Tool tips come after the delay the start-up keeps in the user defaults.
  QApplication::setStyle(new velmor::app::ToolTipDelayStyle);
  velmor::QtMainQueueBinding mainQueue;

  // One application per user: a second start brings the running window forward and ends.
  velmor::app::SingleInstance instance(velmor::app::SingleInstance::runtimeFolder());
  const auto role = instance.claim();
  if (role == velmor::app::SingleInstance::Role::Second) {
    if (instance.askFirstToRaise(std::chrono::seconds(15))) {
      std::fprintf(stderr, "VelmorApp already runs for this user: its window is brought forward.\n");
      return 0;
    }
    std::fprintf(stderr, "VelmorApp already runs for this user, but it did not answer (%s).\n",
                 instance.problem().c_str());
    return 1;
  }
  if (role == velmor::app::SingleInstance::Role::Alone || !instance.problem().empty())
    std::fprintf(stderr, "VelmorApp cannot tell whether it runs twice for this user: %s\n",
                 instance.problem().c_str());

  velmor::app::VDMainController controller(velmor::app::VDMainController::Options{});
  instance.setRaise([&controller] {
    QWidget* window = controller.mainWindow();
    if (!window) return;
    if (window->isMinimized())
      window->showNormal();
    else
      window->show();
    window->raise();
    window->activateWindow();
  });
  QObject::connect(&application, &QCoreApplication::aboutToQuit,
                   [&controller] { controller.applicationWillTerminate(); });
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, [&controller] {
      char byte;
      while (::read(signalPipe[0], &byte, 1) > 0) {
      }
      controller.quitWithoutAsking();
    });
    std::signal(SIGTERM, onTerminationSignal);
    std::signal(SIGINT, onTerminationSignal);
  }
  controller.awakeFromNib();
  return application.exec();
}
