// VelmorMonitor: one QApplication that stays when its last window closes (the monitor lives in the tray),
// the main queue bound to its loop before anything else can post to it.
#include <QApplication>

#include "common/widgets/QtMainQueue.h"
#include "platform/Bundle.h"

int main(int argc, char** argv) {
  platform::Bundle::setProgramName("monitor");
  QApplication::setOrganizationName(QStringLiteral("velmor"));
  QApplication::setApplicationName(QStringLiteral("VelmorMonitor"));
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  velmor::QtMainQueueBinding mainQueue;
  return application.exec();
}
