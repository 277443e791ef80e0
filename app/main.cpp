// VelmorApp: one QApplication, the main queue bound to its loop before anything else can post to it, then
// the main controller, which builds the window and the screens and starts the automatic sign-in. At the
// end of the loop the controller's last requests leave before the process does.
#include <QApplication>
#include <csignal>

#include "app/shell/VDMainController.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/Bundle.h"

namespace {

// A termination signal ends the loop the ordinary way, so the quit path runs.
extern "C" void quitOnSignal(int) {
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Bundle::setProgramName("app");
  QApplication::setOrganizationName(QStringLiteral("velmor"));
  QApplication::setApplicationName(QStringLiteral("VelmorApp"));
  QApplication application(argc, argv);
  velmor::QtMainQueueBinding mainQueue;

  velmor::app::VDMainController controller(velmor::app::VDMainController::Options{});
  QObject::connect(&application, &QCoreApplication::aboutToQuit,
                   [&controller] { controller.applicationWillTerminate(); });
  std::signal(SIGTERM, quitOnSignal);
  std::signal(SIGINT, quitOnSignal);
  controller.awakeFromNib();
  return application.exec();
}
