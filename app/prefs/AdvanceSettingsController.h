// The advanced view: the list of the mounted volumes' backup folders with a check column, the text over
// an empty list, and the cleanup values shown read-only, over AdvancedSettings. The list follows the mount
// table and the monitor's notice that the selection file changed. The view is made on first use and owned by
// whoever shows it. Main thread only.
#pragma once

#include <QPointer>
#include <memory>

#include "app/prefs/AdvanceViewController.h"
#include "app/prefs/AdvancedSettings.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/MountWatch.h"

class QCheckBox;
class QLabel;
class QTableWidget;
class QSocketNotifier;
class QWidget;

namespace velmor::app {

class AdvanceSettingsController : public AdvanceViewController {
 public:
  AdvanceSettingsController(PrefsHost& host, AdvancedSettings::FolderLister folders = {});
  ~AdvanceSettingsController() override;

  AdvancedSettings& model() { return model_; }
  QWidget* view();

  void initialize() override;
  void loadPrefrences() override;
  void savePreferences() override {}
  void loadTimeMachineBackupSet();
  void saveTimeMachineBackupSet() { model_.saveTimeMachineBackupSet(); }

 private:
  void showRows();
  void showAutoSync(const AdvancedSettings::AutoSync& values);

  PrefsHost& host_;
  AdvancedSettings model_;
  AdvancedSettings::AutoSync autoSync_;
  QPointer<QWidget> view_;
  QPointer<QTableWidget> table_;
  QPointer<QLabel> placeholder_, cleanupValues_;
  QPointer<QCheckBox> automaticSync_;
  std::unique_ptr<platform::MountChangeSource> mountSource_;
  QPointer<QSocketNotifier> mountNotifier_;
  std::vector<std::string> lastFolders_;
  platform::DistributedNotificationCenter::ObserverToken observer_ = 0;
  bool filling_ = false;
};

}  // namespace velmor::app
