/*
 * Draws the container's layout with Qt widgets and turns clicks into calls on the container. A
 * click changes the container, which calls back into render(), and render() sets each box, button
 * and pane from the layout, so the widget keeps no layout decisions of its own. The constructor
 * registers that callback and the destructor removes it, so the container must outlive the widget.
 */
#include "app/backup/DedupBackupContainerWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmor::app {
namespace {

// place() adds panes through box->layout(), so each box needs its layout before the first render.
void emptyBox(QGroupBox* box) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(4, 4, 4, 4);
}

}  // namespace

DedupBackupContainerWidget::DedupBackupContainerWidget(DedupBackupContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  auto* column = new QVBoxLayout(this);
  selector_ = new QWidget(this);
  auto* choices = new QHBoxLayout(selector_);
  choices->setContentsMargins(0, 0, 0, 0);
  online_ = new QRadioButton(tr("Backup files to my Dunmeer account"), selector_);
  local_ = new QRadioButton(tr("Backup files to Local and Torvane device"), selector_);
  choices->addWidget(online_);
  choices->addWidget(local_);
  choices->addStretch(1);
  archiveCleanup_ = new QPushButton(tr("Archive Cleanup"), selector_);
  choices->addWidget(archiveCleanup_);
  column->addWidget(selector_);

  fullHeight_ = new QGroupBox(this);
  shorter_ = new QGroupBox(this);
  expanded_ = new QGroupBox(tr("Network drive backup set"), this);
  for (QGroupBox* box : {fullHeight_, shorter_, expanded_}) emptyBox(box);
  bar_ = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar_);
  barRow->setContentsMargins(4, 2, 4, 2);
  barRow->addWidget(new QLabel(tr("Network drive backup set"), bar_), 1);
  expand_ = new QPushButton(tr("E&xpand"), bar_);
  barRow->addWidget(expand_);
  column->addWidget(fullHeight_, 1);
  column->addWidget(shorter_, 1);
  column->addWidget(expanded_, 1);
  column->addWidget(bar_);

  // toggled also fires for the button being switched off and for setChecked in render(); the two
  // tests let through only a choice made outside a render.
  connect(online_, &QRadioButton::toggled, this, [this](bool on) {
    if (on && !rendering_) container_.changeBackupType(0);
  });
  connect(local_, &QRadioButton::toggled, this, [this](bool on) {
    if (on && !rendering_) container_.changeBackupType(1);
  });
  connect(expand_, &QPushButton::clicked, this, [this] { container_.expendCollapseBtnAction(); });
  connect(archiveCleanup_, &QPushButton::clicked, this, [this] {
    if (cleanup_) cleanup_();
  });
  // Registered only after all widgets exist, because render() touches every one of them.
  container_.setLayoutChanged([this] { render(); });
  render();
}

void DedupBackupContainerWidget::setPanes(QWidget* online, QWidget* local, QWidget* mappedDrive) {
  onlinePane_ = online;
  localPane_ = local;
  mappedPane_ = mappedDrive;
  render();
}

// A pane already in the box is not added again. The show() is needed because render() may have
// hidden the pane earlier.
void DedupBackupContainerWidget::place(QWidget* pane, QGroupBox* box) {
  if (!pane) return;
  if (pane->parentWidget() != box) box->layout()->addWidget(pane);
  pane->show();
}

void DedupBackupContainerWidget::render() {
  rendering_ = true;
  const DedupBackupContainer::Layout& l = container_.layout();
  // The row itself stays visible because the archive-cleanup button sits in it; without a selector
  // only the two radio buttons go.
  selector_->setVisible(true);
  online_->setVisible(l.selectorShown);
  local_->setVisible(l.selectorShown);
  online_->setChecked(l.selectedTag == 0);
  local_->setChecked(l.selectedTag == 1);
  archiveCleanup_->setVisible(l.archiveCleanupShown);
  archiveCleanup_->setEnabled(l.archiveCleanupEnabled);

  // The online pane sits in the shorter box while it shows, else in the full-height box with Online.
  const bool localInFull = l.fullHeightPane == DedupBackupContainer::Pane::local;
  // The online pane is a single widget and can have one parent, so the shorter box takes it first
  // and the full-height box gets it only otherwise.
  if (l.shorterOnlineShown) place(onlinePane_, shorter_);
  else if (!localInFull) place(onlinePane_, fullHeight_);
  if (localInFull) place(localPane_, fullHeight_);
  if (localPane_) localPane_->setVisible(localInFull);
  // With Local in the full-height box and no shorter box, the online pane would otherwise stay
  // visible beside the local one.
  if (onlinePane_ && localInFull && !l.shorterOnlineShown) onlinePane_->hide();
  place(mappedPane_, expanded_);

  fullHeight_->setVisible(l.fullHeightShown);
  shorter_->setVisible(l.shorterOnlineShown);
  expanded_->setVisible(l.expandedSectionShown);
  bar_->setVisible(l.collapsedBarShown);
  rendering_ = false;
}

}  // namespace velmor::app
