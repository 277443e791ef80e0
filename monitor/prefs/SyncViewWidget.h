// The sync view's widgets: the folder's path, the button that picks another, and the sync switch.
// Main thread.
#pragma once

#include <QWidget>

#include "monitor/prefs/SyncViewController.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace velmor::monitor {

class SyncViewWidget : public QWidget, public SyncView {
 public:
  explicit SyncViewWidget(QWidget* parent = nullptr);
  void setController(SyncViewController* controller) { controller_ = controller; }

  void setSyncFolder(const std::string& path) override;
  bool syncOn() const override;
  void setSyncOn(bool on) override;

  QLineEdit* pathField = nullptr;
  QPushButton* chooseButton = nullptr;
  QCheckBox* syncBox = nullptr;

 private:
  SyncViewController* controller_ = nullptr;
};

}  // namespace velmor::monitor
