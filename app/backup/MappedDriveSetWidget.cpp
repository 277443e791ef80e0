/*
 * Builds the panel for the mapped drive set: the given table above a row with the circular
 * progress and four buttons. Clicks go to the backup tab or to the actions supplied by the
 * creator. Nothing is drawn from the clicks themselves; the tab reports a state change and
 * render() sets the widgets from its state.
 */
#include "app/backup/MappedDriveSetWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmor::app {

MappedDriveSetWidget::MappedDriveSetWidget(BackupViewController& tab, QWidget* table, Actions actions,
                                           QWidget* parent)
    : QWidget(parent), tab_(tab), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("MappedDriveSet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (table) column->addWidget(table, 1);
  auto* row = new QHBoxLayout;
  circularButton_ = new QPushButton(this);
  circularButton_->setFlat(true);
  circularButton_->setToolTip(tr("Show the backup progress"));
  auto* inButton = new QHBoxLayout(circularButton_);
  inButton->setContentsMargins(0, 0, 0, 0);
  circular_ = new QProgressBar(circularButton_);
  circular_->setRange(0, 100);
  circular_->setFixedWidth(80);
  // The bar lies on top of the button, so without this it would take the clicks meant for the
  // button.
  circular_->setAttribute(Qt::WA_TransparentForMouseEvents);
  inButton->addWidget(circular_);
  circularButton_->setFixedSize(84, 24);
  // The marked letters D, v, g and p differ across the four buttons, which keeps their keyboard
  // shortcuts unambiguous.
  backupNow_ = new QPushButton(tr("Back Up &Drives"), this);
  backupNow_->setToolTip(tr("Back up the network and external drive set now"));
  schedule_ = new QPushButton(tr("Schedule Dri&ves"), this);
  changeSet_ = new QPushButton(tr("Chan&ge Drives..."), this);
  changeSet_->setToolTip(tr("Choose the network and external drive folders to back up"));
  collapse_ = new QPushButton(tr("Colla&pse"), this);
  row->addWidget(circularButton_);
  row->addStretch(1);
  for (QPushButton* button : {changeSet_, schedule_, backupNow_, collapse_}) row->addWidget(button);
  column->addLayout(row);

  connect(backupNow_, &QPushButton::clicked, this, [this] { tab_.backupMappedDriveNow(); });
  connect(changeSet_, &QPushButton::clicked, this, [this] {
    if (actions_.changeSet) actions_.changeSet();
  });
  connect(schedule_, &QPushButton::clicked, this, [this] {
    if (actions_.schedule) actions_.schedule();
  });
  connect(collapse_, &QPushButton::clicked, this, [this] { tab_.expandCollapseBtn(); });
  // The circular progress opens the progress view, as the online set's does.
  connect(circularButton_, &QPushButton::clicked, this, [this] { tab_.customProgressBtnAction(); });
  tab_.setMappedDriveStateChanged([this] { render(); });
  // The callback comes only with a change, so the first state is drawn here.
  render();
}

void MappedDriveSetWidget::render() {
  const BackupTabState& s = tab_.state();
  // disableUI overrides the button's own flag: enabled = true with disableUI = true still gives a
  // disabled button.
  backupNow_->setEnabled(s.mappedDriveBackupNowEnabled && !s.disableUI);
  changeSet_->setEnabled(s.backupButtonEnabled && !s.disableUI);
  // A button whose action was not supplied is hidden, so the person never meets one that does
  // nothing.
  changeSet_->setVisible(static_cast<bool>(actions_.changeSet));
  schedule_->setVisible(static_cast<bool>(actions_.schedule));
  circularButton_->setVisible(s.mappedDriveCircularShown);
  circular_->setValue(s.mappedDriveCircularValue);
}

}  // namespace velmor::app
