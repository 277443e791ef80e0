// In-process screenshots of widget tests: a PNG of a widget as it draws itself, into the screenshots folder
// of XvfbSession. Header-only, for the Qt test programs. Only from the GUI thread.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <string>

#include "tests/support/XvfbSession.h"

namespace testsupport {

// The PNG's path, or empty when it could not be written. area names the folder as for screenshotPath.
inline std::string saveWidgetScreenshot(QWidget& widget, const std::string& name, const std::string& area = "app") {
  const std::string path = XvfbSession::screenshotPath(name, area);
  return widget.grab().save(QString::fromStdString(path), "PNG") ? path : std::string();
}

}  // namespace testsupport
