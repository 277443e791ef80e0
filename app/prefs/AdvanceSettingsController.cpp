#include "app/prefs/AdvanceSettingsController.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "app/prefs/PrefsWidgets.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

AdvanceSettingsController::AdvanceSettingsController(PrefsHost& host, AdvancedSettings::FolderLister folders)
    : host_(host), model_(AdvancedSettings::Files::fromResource(host.accountUserName()), host, std::move(folders)) {}

AdvanceSettingsController::~AdvanceSettingsController() {
  delete mountNotifier_.data();  // it calls back into this controller
  if (observer_) platform::DistributedNotificationCenter::defaultCenter().removeObserver(observer_);
  delete view_.data();  // its connections call into this controller
}

void AdvanceSettingsController::initialize() {
  const std::string name = DKLocalizedString("MonitorTimeMachineFileBackup");
  if (observer_ || name.empty() || name == "MonitorTimeMachineFileBackup") return;
  observer_ = platform::DistributedNotificationCenter::defaultCenter().observe(
      name, [this](const auto&) { loadTimeMachineBackupSet(); }, platform::DispatchQueue::main());
}

QWidget* AdvanceSettingsController::view() {
  if (view_) return view_;
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("advanceView"));
  auto* layout = new QVBoxLayout(root);
  layout->addWidget(PrefsWidgets::label("Add the backup folders of these drives to your backup:", nullptr, root));
  table_ = new QTableWidget(0, 2, root);
  table_->setObjectName(QStringLiteral("mTableView"));
  table_->horizontalHeader()->setVisible(false);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  table_->setColumnWidth(0, 28);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setMinimumHeight(90);
  table_->setMaximumHeight(120);
  layout->addWidget(table_);
  placeholder_ = new QLabel(root);
  placeholder_->setObjectName(QStringLiteral("timeMachinePlaceholder"));
  placeholder_->setAlignment(Qt::AlignCenter);
  layout->addWidget(placeholder_);
  automaticSync_ = PrefsWidgets::checkBox("Periodic cleanup", "automaticSyncButtonForZTS", root);
  automaticSync_->setEnabled(false);  // the backup screen edits it; shown here only
  cleanupValues_ = new QLabel(root);
  cleanupValues_->setObjectName(QStringLiteral("cleanupValues"));
  cleanupValues_->setEnabled(false);
  layout->addWidget(automaticSync_);
  layout->addWidget(cleanupValues_);
  view_ = root;
  QObject::connect(table_, &QTableWidget::itemChanged, root, [this](QTableWidgetItem* item) {
    if (filling_ || item->column() != 0) return;
    const auto row = static_cast<std::size_t>(item->row());
    if (row < model_.rows().size() && model_.rows()[row].checkState() != (item->checkState() == Qt::Checked))
      model_.toggleCheckBoxSate(row);
  });
  // The list follows the mount table: the kernel signals each change on the table's descriptor.
  mountSource_ = platform::MountChangeSource::forTable("/proc/self/mountinfo");
  if (mountSource_) {
    mountNotifier_ = new QSocketNotifier(
        mountSource_->descriptor(),
        mountSource_->signalsPriority() ? QSocketNotifier::Exception : QSocketNotifier::Read, root);
    QObject::connect(mountNotifier_, &QSocketNotifier::activated, root, [this] {
      mountSource_->acknowledge();
      if (AdvancedSettings::timeMachineFolders() != lastFolders_) loadTimeMachineBackupSet();
    });
  }
  loadPrefrences();
  return root;
}

void AdvanceSettingsController::loadPrefrences() {
  model_.setFiles(AdvancedSettings::Files::fromResource(host_.accountUserName()));
  autoSync_ = model_.loadPrefrences();
  showAutoSync(autoSync_);
  showRows();
}

void AdvanceSettingsController::loadTimeMachineBackupSet() {
  model_.setFiles(AdvancedSettings::Files::fromResource(host_.accountUserName()));
  model_.loadTimeMachineBackupSet();
  showRows();
}

void AdvanceSettingsController::showRows() {
  lastFolders_ = AdvancedSettings::timeMachineFolders();
  if (!view_) return;
  filling_ = true;
  table_->setRowCount(static_cast<int>(model_.rows().size()));
  for (std::size_t i = 0; i < model_.rows().size(); ++i) {
    auto* check = new QTableWidgetItem();
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    check->setCheckState(model_.rows()[i].checkState() ? Qt::Checked : Qt::Unchecked);
    auto* name = new QTableWidgetItem(QString::fromStdString(model_.rowTitle(i)));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    name->setToolTip(QString::fromStdString(model_.rows()[i].Path()));
    table_->setItem(static_cast<int>(i), 0, check);
    table_->setItem(static_cast<int>(i), 1, name);
  }
  placeholder_->setText(QString::fromStdString(model_.placeholder()));
  placeholder_->setVisible(model_.rows().empty());
  filling_ = false;
}

void AdvanceSettingsController::showAutoSync(const AdvancedSettings::AutoSync& values) {
  if (!view_) return;
  automaticSync_->setChecked(values.automaticSync);
  cleanupValues_->setText(PrefsWidgets::tr("Every %1 days, when more than %2 % of the files changed")
                              .arg(values.numberOfDays)
                              .arg(values.percentageOfFiles));
}

}  // namespace velmor::app
