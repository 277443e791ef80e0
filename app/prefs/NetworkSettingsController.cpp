/*
 * Builds the bandwidth form and carries its values to and from the settings model. Loading runs
 * from the model through showForm into the widgets, and saving reads them back through form. While
 * loading_ is set, widget signals come from code and not from the person, so they leave the
 * unsaved mark alone. Without a view, lastForm_ takes the place of the widgets.
 */
#include "app/prefs/NetworkSettingsController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/prefs/AdminLocks.h"
#include "app/prefs/PrefsTexts.h"
#include "app/prefs/PrefsWidgets.h"
#include "common/apphelpers/AppLocalizedString.h"

namespace velmor::app {
namespace {

QSlider* percentSlider(const char* name, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QString::fromLatin1(name));
  slider->setRange(BandwidthSettings::kMinimum, BandwidthSettings::kMaximum);
  slider->setSingleStep(1);
  // Replaces Qt's default page step of 10, so Page keys also move by one percent.
  slider->setPageStep(1);
  return slider;
}

}  // namespace

NetworkSettingsController::NetworkSettingsController(PrefsHost& host)
    : host_(host), model_(BandwidthSettings::Files::fromResource(host.accountUserName()), host) {}

// If a parent widget has already destroyed the view, the QPointer is null and the delete does
// nothing.
NetworkSettingsController::~NetworkSettingsController() { delete view_.data(); }

void NetworkSettingsController::initialize() { loadPrefrences(); }

QWidget* NetworkSettingsController::view() {
  if (view_) return view_;
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("bandwidthView"));
  auto* layout = new QVBoxLayout(root);
  auto* header = new QHBoxLayout();
  title_ = PrefsWidgets::label("Bandwidth throttle", "bandwidthTitle", root);
  lockIcon_ = PrefsWidgets::lockIcon("bandwidthLock", root);
  // The explanation of the proxy settings, which the monitor's preferences hold.
  proxyHelp_ = PrefsWidgets::infoButton("bandwidthProxyHelpButton", root);
  proxyHelp_->setToolTip(QString::fromStdString(PrefsTexts::format(
      "This option helps you to set %@ to work if your computer connect through a proxy.",
      {DKLocalizedString("ApplicationFullName")})));
  header->addWidget(title_);
  header->addWidget(lockIcon_);
  header->addStretch();
  header->addWidget(proxyHelp_);
  layout->addLayout(header);
  enable_ = PrefsWidgets::checkBox("Use a different limit while the computer is not in use", "mEnableAutopauseCheckbox", root);
  layout->addWidget(enable_);
  auto* grid = new QGridLayout();
  mainLabel_ = PrefsWidgets::label("&Throttle value", "bandwidthMainLabel", root);
  main_ = percentSlider("bandwidthThrottingSlider", root);
  mainValue_ = new QLabel(root);
  mainValue_->setObjectName(QStringLiteral("bandwidthThrottingValue"));
  mainValue_->setMinimumWidth(40);
  idleLabel_ = PrefsWidgets::label("not in use", "bandwidthIdleLabel", root);
  idle_ = percentSlider("mBandwidthThrottlingIdleSlider", root);
  idleValue_ = new QLabel(root);
  idleValue_->setObjectName(QStringLiteral("mBandwidthThrottlingIdleValueField"));
  grid->addWidget(mainLabel_, 0, 0);
  grid->addWidget(main_, 0, 1);
  grid->addWidget(mainValue_, 0, 2);
  grid->addWidget(idleLabel_, 1, 0);
  grid->addWidget(idle_, 1, 1);
  grid->addWidget(idleValue_, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  save_ = new QPushButton(PrefsWidgets::tr("Save"), root);
  save_->setObjectName(QStringLiteral("bandwidthSaveButton"));
  save_->setStyleSheet(QStringLiteral("QPushButton { color: white; }"));
  save_->setVisible(false);
  layout->addWidget(save_, 0, Qt::AlignRight);
  // Set before the calls below, because showForm and lockbandWidth leave the widgets alone while
  // view_ is null. The connections use root as context object, so they end with the view.
  view_ = root;
  QObject::connect(save_, &QPushButton::clicked, root, [this] { saveSetting(); });

  QObject::connect(enable_, &QCheckBox::toggled, root, [this](bool on) {
    // showForm sets the check box itself; without this test a load would run a nested showForm and
    // mark the settings unsaved.
    if (loading_) return;
    showForm(model_.valuesForSwitch(on));
    host_.setSettingsDirty(true);
  });
  QObject::connect(main_, &QSlider::valueChanged, root, [this](int value) {
    mainValue_->setText(QStringLiteral("%1 %").arg(value));
    // With one limit the idle value follows the main one.
    if (!enable_->isChecked()) idle_->setValue(value);
    if (!loading_) host_.setSettingsDirty(true);
  });
  QObject::connect(idle_, &QSlider::valueChanged, root, [this](int value) {
    idleValue_->setText(QStringLiteral("%1 %").arg(value));
    if (!loading_) host_.setSettingsDirty(true);
  });
  // The lock comes after the load, because showForm ends in layOut, which enables the idle slider
  // when two limits are on.
  loadPrefrences();
  lockbandWidth();
  return root;
}

void NetworkSettingsController::loadPrefrences() {
  // The account may have changed since the last load, so the files are chosen anew.
  model_.setFiles(BandwidthSettings::Files::fromResource(host_.accountUserName()));
  showForm(model_.loadPrefrences());
}

void NetworkSettingsController::savePreferences() { model_.savePreferences(form()); }

void NetworkSettingsController::updateBandwidthTrottle() {
  if (model_.preferencesChangedOnDisk()) loadPrefrences();
}

// Tells whether the administrator's setting is present, not whether it locks: a setting that is
// present but false returns true and leaves the controls usable. Works without a view too, then
// touching no widget.
bool NetworkSettingsController::lockbandWidth() {
  const std::optional<bool> locked = model_.lockbandWidth();
  if (!view_) return locked.has_value();
  const bool on = locked.value_or(false);
  for (QWidget* control : {static_cast<QWidget*>(enable_), static_cast<QWidget*>(main_), static_cast<QWidget*>(idle_)})
    control->setEnabled(!on);
  // The loop has just enabled the idle slider as well; with one limit it is disabled again.
  if (!on) idle_->setEnabled(enable_->isChecked());
  save_->setEnabled(!on);
  save_->setToolTip(on ? PrefsWidgets::tr(AdminLocks::kLockToolTip) : QString());
  lockIcon_->setVisible(on);
  title_->setStyleSheet(on ? QStringLiteral("color: rgba(0,0,0,77);") : QString());
  return locked.has_value();
}

void NetworkSettingsController::saveSetting() {
  if (save_) save_->setEnabled(false);
  // Saved before the window closes, while form can still read the widgets.
  savePreferences();
  host_.closeBandwidthWindow();
  host_.setSavedNoticeShown(true);
  QTimer::singleShot(1000, view_ ? static_cast<QObject*>(view_) : qApp, [this, guard = QPointer<QWidget>(view_)] {
    if (guard && save_) save_->setEnabled(true);
    host_.setSavedNoticeShown(false);
  });
}

// Slider moves are not copied to lastForm_, so once the view is gone this gives the values last
// passed to showForm, unclamped.
BandwidthForm NetworkSettingsController::form() const {
  if (!view_) return lastForm_;
  return {enable_->isChecked(), main_->value(), idle_->value()};
}

void NetworkSettingsController::showForm(const BandwidthForm& form) {
  lastForm_ = form;
  if (!view_) return;
  loading_ = true;
  // The order matters: the main slider's handler copies its value to the idle slider when the
  // switch is off, so the idle value is set last. For a form of off, 60 and 30, idle may pass
  // through 60 but ends at 30.
  enable_->setChecked(form.enableThrottle);
  main_->setValue(BandwidthSettings::clamp(form.mainValue));
  idle_->setValue(BandwidthSettings::clamp(form.idleValue));
  // A slider signals only a change. A new one already rests at its minimum, so loading that value
  // would leave the label empty without this.
  mainValue_->setText(QStringLiteral("%1 %").arg(main_->value()));
  idleValue_->setText(QStringLiteral("%1 %").arg(idle_->value()));
  layOut(form.enableThrottle);
  loading_ = false;
}

void NetworkSettingsController::layOut(bool twoValues) {
  mainLabel_->setText(PrefsWidgets::tr(twoValues ? "Mac in use" : "&Throttle value"));
  mainLabel_->setBuddy(main_);
  for (QWidget* widget : {static_cast<QWidget*>(idleLabel_), static_cast<QWidget*>(idle_), static_cast<QWidget*>(idleValue_)})
    widget->setVisible(twoValues);
  idle_->setEnabled(twoValues);
}

}  // namespace velmor::app
