#include "app/shell/BackupScreenPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/shell/ScreenPlaceholderPage.h"

namespace velmor::app {

BackupScreenPage::BackupScreenPage(BackupViewController& screen, QWidget* parent)
    : QWidget(parent),
      backupNow_(new QPushButton(QStringLiteral("&Backup now"), this)),
      panel_(new ProgressViewController(this)),
      display_(*panel_) {
  setObjectName(QStringLiteral("BackupScreenPage"));
  backupNow_->setObjectName(QStringLiteral("backupNowButton"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new ScreenPlaceholderPage("Backup", this), 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(backupNow_);
  layout->addLayout(row);
  layout->addWidget(panel_);
  panel_->setHidden(true);
  connect(backupNow_, &QPushButton::clicked, this, [&screen] { screen.startBackupImmdtly(); });
}

}  // namespace velmor::app
