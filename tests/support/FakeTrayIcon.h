// A tray icon for the monitor's tests: no desktop tray, nothing shown. Header-only.
#pragma once

#include "monitor/status/TrayIcon.h"

namespace testsupport {

class NoTray : public velmor::monitor::TrayIcon {
 public:
  void setIcon(const QIcon&) override {}
  void setToolTip(const QString&) override {}
  void setMenu(QMenu*) override {}
  void show() override {}
  bool isAvailable() const override { return false; }
};

}  // namespace testsupport
