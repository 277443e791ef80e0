// The bandwidth view: the switch between one limit and two (in use and idle), the sliders 1 to 100 with
// their values, and the administrator's lock, over BandwidthSettings. The view is made on first use and
// owned by whoever shows it; every call is safe after the view is gone. Main thread only.
#pragma once

#include <QPointer>

#include "app/prefs/BandwidthSettings.h"
#include "app/prefs/NetworkViewController.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QSlider;
class QWidget;

namespace velmor::app {

class NetworkSettingsController : public NetworkViewController {
 public:
  explicit NetworkSettingsController(PrefsHost& host);
  // The view's connections call into this controller: it goes with it.
  ~NetworkSettingsController() override;

  BandwidthSettings& model() { return model_; }
  QWidget* view();

  void initialize() override;
  void loadPrefrences() override;
  void savePreferences() override;
  // Reloads when another program changed the file since the last load or save.
  void updateBandwidthTrottle();
  bool lockbandWidth();
  // The view's own save control, shown where the view stands alone (the backup screen's bandwidth window):
  // saves, closes that window and shows the saved notice for a second.
  void saveSetting();
  // The values the view shows.
  BandwidthForm form() const;
  void showForm(const BandwidthForm& form);

 private:
  void layOut(bool twoValues);

  PrefsHost& host_;
  BandwidthSettings model_;
  QPointer<QWidget> view_;
  QPointer<QCheckBox> enable_;
  QPointer<QLabel> mainLabel_, mainValue_, idleLabel_, idleValue_, lockIcon_, title_;
  QPointer<QSlider> main_, idle_;
  QPointer<QPushButton> save_;
  QPointer<QToolButton> proxyHelp_;
  BandwidthForm lastForm_;  // what a view would show, while there is none
  bool loading_ = false;
};

}  // namespace velmor::app
