/*
 * Builds the sync settings from a label, a read-only path field with its button and a check box,
 * and hands the person's actions to the controller, which can update the view through the SyncView
 * setters.
 */
#include "monitor/prefs/SyncViewWidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velmor::monitor {

SyncViewWidget::SyncViewWidget(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Sync folder:"), this));
  auto* row = new QHBoxLayout;
  pathField = new QLineEdit(this);
  pathField->setObjectName(QStringLiteral("sycnHomePathField"));
  pathField->setReadOnly(true);
  chooseButton = new QPushButton(QStringLiteral("Choose..."), this);
  row->addWidget(pathField);
  row->addWidget(chooseButton);
  layout->addLayout(row);
  syncBox = new QCheckBox(QStringLiteral("Sync this account's folder"), this);
  syncBox->setObjectName(QStringLiteral("enableDisableSyncButton"));
  layout->addWidget(syncBox);
  layout->addStretch();
  connect(chooseButton, &QPushButton::clicked, this, [this] {
    // The controller arrives through setController after construction; until then a click does
    // nothing.
    if (controller_) controller_->chooseSyncLocation();
  });
  connect(syncBox, &QCheckBox::toggled, this, [this] {
    if (controller_) controller_->enableDisableSync();
  });
}

void SyncViewWidget::setSyncFolder(const std::string& path) { pathField->setText(QString::fromStdString(path)); }
bool SyncViewWidget::syncOn() const { return syncBox->isChecked(); }
void SyncViewWidget::setSyncOn(bool on) {
  // Holds back the toggled signal while code sets the box; otherwise showing a stored state would
  // run enableDisableSync as if the person had clicked.
  const QSignalBlocker blocker(syncBox);
  syncBox->setChecked(on);
}

}  // namespace velmor::monitor
