// The widgets of the monitor's preference tabs: each implements its tab's view and hands the person's
// actions to the tab's rules (set once the rules exist). Values set by the rules do not come back as
// actions. Main thread.
#pragma once

#include <QWidget>

#include "monitor/prefs/AdvanceViewController.h"
#include "monitor/prefs/ExcludeViewController.h"
#include "monitor/prefs/GeneralViewController.h"
#include "monitor/prefs/NetworkViewController.h"
#include "monitor/prefs/ProxyController.h"

// Forward declarations are enough because the header holds only pointers to these classes. Code
// that reaches through one of the public members, such as a call on cdpBox, needs the matching Qt
// header itself.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTableWidget;

namespace velmor::monitor {

// QWidget comes first among the bases, as Qt's moc requires of a QObject class if Q_OBJECT is ever
// added. Without that macro the class has no signals or slots of its own, so its children's
// signals have to be connected to functions or lambdas.
class GeneralTabWidget : public QWidget, public GeneralView {
 public:
  explicit GeneralTabWidget(QWidget* parent = nullptr);
  // The pointer is kept without ownership and is null until this call, so an action that arrives
  // earlier has no rules to go to.
  void setRules(GeneralViewController* rules) { rules_ = rules; }

  GeneralForm form() const override;
  void showForm(const GeneralForm& form) override;
  void setContinuousProtectionShown(bool shown) override;
  bool continuousProtection() const override;
  void setContinuousProtection(bool on) override;
  int frequency() const override;
  void setFrequency(int item) override;
  void setFrequencyEnabled(bool enabled) override;
  std::string folderName() const override;
  void setFolderName(const std::string& name) override;
  void setFolderNameEditable(bool editable) override;
  void setFolderHelp(const std::string& text) override;
  bool battery() const override;
  int batteryPercent() const override;
  bool batteryStepperEnabled() const override;
  void setBatteryToolTip(const std::string& text) override;

  // The controller's battery fields.
  void setBatteryLevel(int percent);
  void setBatteryState(bool on);
  void setFolderNameEnabled(bool enabled);

  QCheckBox* cdpBox = nullptr;
  QComboBox* cdpFrequency = nullptr;
  QGroupBox* cdpContainer = nullptr;
  QLineEdit* folder = nullptr;
  QCheckBox* batteryBox = nullptr;
  QSpinBox* batteryLevel = nullptr;
  QCheckBox* wake = nullptr;
  QCheckBox* powerOff = nullptr;
  QCheckBox* failAlert = nullptr;
  QSpinBox* failDays = nullptr;
  QCheckBox* autoUpdate = nullptr;
  QCheckBox* launch = nullptr;
  QCheckBox* monochrome = nullptr;
  QCheckBox* showHidden = nullptr;

 private:
  GeneralViewController* rules_ = nullptr;
};

// The reload methods carry no rows: the rules only say that a list changed, and the tab has to
// fetch the list itself before it can fill the table.
class ExcludeTabWidget : public QWidget, public ExcludeView {
 public:
  explicit ExcludeTabWidget(QWidget* parent = nullptr);
  void setRules(ExcludeViewController* rules) { rules_ = rules; }

  void reloadPaths() override;
  void reloadPartials() override;
  int selectedPath() const override;
  int selectedPartial() const override;
  void clearSelection() override;
  bool excludeHidden() const override;
  void setExcludeHidden(bool on) override;
  void setPathRemoveEnabled(bool enabled) override;
  void setPartialRemoveEnabled(bool enabled) override;
  void setPartialAddEnabled(bool enabled) override;
  void editPartial(int row) override;

  QTableWidget* paths = nullptr;
  QTableWidget* partials = nullptr;
  QCheckBox* hidden = nullptr;
  QPushButton* addPath = nullptr;
  QPushButton* removePath = nullptr;
  QPushButton* addPartial = nullptr;
  QPushButton* removePartial = nullptr;

 protected:
  // Qt calls this before the watched object sees the event, and only for objects on which this tab
  // was installed as a filter. Returning true swallows the event; false lets it go on to the
  // widget.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One routine serves both tables, with `partial` telling which of the two lists the rows belong
  // to.
  void fill(QTableWidget& table, const std::vector<ExclusionRow>& rows, bool partial);
  ExcludeViewController* rules_ = nullptr;
  // QTableWidget emits itemChanged for items set by code as well as for typed ones, so a handler
  // needs this flag to tell a reload from an edit. It must be false again once filling ends, or
  // real edits would be taken for a reload.
  bool filling_ = false;
};

class AdvanceTabWidget : public QWidget, public AdvanceView {
 public:
  explicit AdvanceTabWidget(QWidget* parent = nullptr);
  void setRules(AdvanceViewController* rules) { rules_ = rules; }

  void reloadRows() override;
  void setEmptyMessage(const std::string& message) override;
  int selectedRow() const override;
  bool automaticSync() const override;
  void setAutomaticSync(bool on) override;
  int numberOfDays() const override;
  int percentageOfFiles() const override;
  // Both values arrive together, but QSpinBox emits valueChanged for each box, also when code sets
  // it. Going from 30 and 50 to 7 and 80, a handler run after the first box would read 7 and 50, a
  // rule nobody chose.
  void setRule(int days, int percentage) override;

  QTableWidget* rows = nullptr;
  QLabel* emptyMessage = nullptr;
  QCheckBox* sync = nullptr;
  QSpinBox* days = nullptr;
  QSpinBox* percentage = nullptr;

 private:
  AdvanceViewController* rules_ = nullptr;
  bool filling_ = false;
};

// One widget stands behind two independent sets of rules. ProxyController keeps a reference to its
// ProxyView, so the tab is built first, then the controller on top of it, then setRules closes the
// circle; the tab must stay alive as long as the controller uses it.
class NetworkTabWidget : public QWidget, public NetworkView, public ProxyView {
 public:
  explicit NetworkTabWidget(QWidget* parent = nullptr);
  void setRules(NetworkViewController* network, ProxyController* proxy) {
    network_ = network;
    proxy_ = proxy;
  }

  int mainValue() const override;
  void setMainValue(int value) override;
  int idleValue() const override;
  void setIdleValue(int value) override;
  bool autoPause() const override;
  void setAutoPause(bool on) override;
  void showAutoPauseMode(bool on) override;

  // The result has to be 0, 1 or 2: ProxyController writes the number to the choice file as text
  // and treats whatever is not 0 as a proxy in use.
  int choice() const override;
  // This must not come back as a click. loadProxySettings calls it, and an echo would write the
  // choice file and save during a plain load; selectFirstMatrixRow calls enableProxy itself, so an
  // echo there would run it twice.
  void setChoice(int choice) override;
  std::string address() const override;
  std::string port() const override;
  bool authEnabled() const override;
  std::string userName() const override;
  std::string password() const override;
  void setAddress(const std::string& address) override;
  void setPort(const std::string& port) override;
  void setAuthEnabled(bool on) override;
  void setUserName(const std::string& name) override;
  void setPassword(const std::string& password) override;
  void setAddressControlsEnabled(bool enabled) override;
  void setCredentialsEnabled(bool enabled) override;
  void setSettingsButtonEnabled(bool enabled) override;
  void focusAddress() override;
  void focusUserName() override;

  QSlider* mainSlider = nullptr;
  QLabel* mainValueLabel = nullptr;
  QSlider* idleSlider = nullptr;
  QLabel* idleValueLabel = nullptr;
  QCheckBox* autoPauseBox = nullptr;
  QLabel* inUseText = nullptr;
  QLabel* notInUseText = nullptr;
  // The group's ids are the choice values. QButtonGroup hands out negative ids, from -2 down, to
  // buttons added without one, so 0, 1 and 2 have to be given explicitly.
  QButtonGroup* choices = nullptr;
  QLineEdit* proxyAddress = nullptr;
  // The port stays text from here to the settings file, and an empty field counts as not filled in
  // yet, which holds a save back while a proxy is chosen.
  QLineEdit* proxyPort = nullptr;
  QCheckBox* proxyAuth = nullptr;
  QLineEdit* proxyUser = nullptr;
  QLineEdit* proxyPassword = nullptr;
  QPushButton* getSettings = nullptr;
  QPushButton* help = nullptr;

 private:
  NetworkViewController* network_ = nullptr;
  ProxyController* proxy_ = nullptr;
};

}  // namespace velmor::monitor
