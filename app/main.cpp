// VelmorApp: one QApplication, the main queue bound to its loop before anything else can post to it, the
// launch's language, then the main window with its tab list.
#include <QApplication>
#include <QSettings>
#include <QStringList>
#include <array>
#include <string>

#include "app/shell/MainWindowReactions.h"
#include "app/shell/MainWindowScreens.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "app/shell/ShellDesktopServices.h"
#include "app/shell/TabListScreens.h"
#include "app/shell/VDMainWindow.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/Bundle.h"

int main(int argc, char** argv) {
  platform::Bundle::setProgramName("app");
  QApplication::setOrganizationName(QStringLiteral("velmor"));
  QApplication::setApplicationName(QStringLiteral("VelmorApp"));
  QApplication application(argc, argv);
  velmor::QtMainQueueBinding mainQueue;
  // The user's own choice of language is applied later, by the main controller.
  QSettings().setValue(QStringLiteral("AppleLanguages"), QStringList{QStringLiteral("en")});

  // The screens answer the tab list with their defaults until they are built; the desktop answers the rest.
  velmor::app::ShellDesktopServices screens;
  velmor::app::MainWindowScreens windowScreens;
  velmor::app::VDMainWindow window(screens);
  velmor::app::MainWindowReactions reactions(*window.mTabViewController(), windowScreens,
                                             [] { return std::string(); });
  window.setReactions(&reactions);
  std::array<QWidget*, velmor::app::VDTabViewController::kTabItemCount> pages{};
  const char* names[] = {"Backup", "Restore", "Scheduler", "Settings", "Search", "Trash", "Local Backup"};
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = new velmor::app::ScreenPlaceholderPage(names[i]);
  window.showWithScreens(pages);
  return application.exec();
}
