// VelmorUninstaller: one QApplication with the main queue bound to its loop, then the uninstall at launch.
// The program ends with the run's status: 0 only when the installation was removed.
#include <QApplication>

#include "common/widgets/QtMainQueue.h"
#include "platform/Bundle.h"
#include "uninstaller/AppDelegate.h"

int main(int argc, char** argv) {
  platform::Bundle::setProgramName("uninstaller");
  QApplication::setOrganizationName(QStringLiteral("velmor"));
  QApplication::setApplicationName(QStringLiteral("VelmorUninstaller"));
  QApplication application(argc, argv);
  velmor::QtMainQueueBinding mainQueue;
  velmor::uninstaller::AppDelegate delegate;
  const int status = delegate.applicationDidFinishLaunching();
  delegate.applicationWillTerminate();
  return status;
}
