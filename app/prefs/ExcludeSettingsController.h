// The exclusion view: the full-path and partial-name lists as two sub-views with their add and remove
// buttons, the hidden-files switch and the lock of the partial names, over ExclusionSettings. The view is
// made on first use and owned by whoever shows it. Main thread only.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "app/prefs/ExcludeViewController.h"
#include "app/prefs/ExclusionSettings.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QWidget;

namespace velmor::app {

class ExcludeSettingsController : public ExcludeViewController {
 public:
  // The chooser of paths to add; the path picker dialog by default.
  using PathChooser = std::function<std::vector<std::string>(QWidget* parent)>;

  explicit ExcludeSettingsController(PrefsHost& host);
  // The view's connections call into this controller: it goes with it.
  ~ExcludeSettingsController() override;

  ExclusionSettings& model() { return model_; }
  QWidget* view();
  void setPathChooser(PathChooser chooser) { chooser_ = std::move(chooser); }

  void lockExcludeDetails() override;
  void loadTableViews() override { reloadTables(); }
  void fetchPreferenceValuesFromFile() override;
  void loadPartialExcludePreference() override;
  void loadExcludePreference() override;
  void reloadExcludeTable() override { reloadTables(); }
  void loadExcludeSet() override;
  void saveExcludePreference() override { model_.saveExcludePreference(); }
  bool saveExcludeSettings() { return model_.saveExcludeSettings(); }
  // The view's own save control: held for a second after a save.
  void saveExcludeViewSettings();
  void setIsExcludeSettingChanged(bool changed) override { model_.setIsExcludeSettingChanged(changed); }
  // tag 0 the full paths, 1 the partial names.
  void changePathView(int tag);

  // The view's actions, as its buttons and keys run them.
  void addFilesToExclusionList();
  void removeFilesFromExclusionList();
  void addPartialPathToExclusionList();
  void removePartialPathFromExclusionList();

 private:
  void refreshFiles();
  void reloadTables();
  void updateButtons();
  // The partial list's lock on the lock icon and the save control.
  void showLock();
  int selectedRow(QTableWidget* table) const;

  PrefsHost& host_;
  ExclusionSettings model_;
  PathChooser chooser_;
  QPointer<QWidget> view_;
  QPointer<QPushButton> fullTab_, partialTab_, addPath_, removePath_, addPartial_, removePartial_, save_;
  QPointer<QStackedWidget> pages_;
  QPointer<QTableWidget> fullTable_, partialTable_;
  QPointer<QCheckBox> hidden_;
  QPointer<QLabel> lockIcon_;
  bool filling_ = false;
};

}  // namespace velmor::app
