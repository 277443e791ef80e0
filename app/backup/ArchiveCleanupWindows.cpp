/*
 * Builds the three archive cleanup dialogs once, keeps them hidden until asked for, and connects
 * their widgets to the cleanup object. Actions run from a widget's signal through a small handler
 * to the cleanup; drawing runs the other way, through the setters. The cleanup pointer is tested
 * in the handlers because it is set after construction and cleared at destruction. The updating_
 * flag separates values drawn by showSettings() from values the person enters.
 */
#include "app/backup/ArchiveCleanupWindows.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

namespace velmor::app {

namespace {

QString cleanupText(const std::string& text) { return QString::fromStdString(text); }

// A range of 0 to 0 makes Qt draw a moving bar without a percentage. The explicit hide() matters:
// a child hidden this way stays hidden when its dialog is shown, until setVisible(true).
QProgressBar* makeSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  spinner->setRange(0, 0);  // busy
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(120);
  spinner->hide();
  return spinner;
}

// The lower bound of 1 keeps 0 from being entered, which ArchiveCleanupSettings::load() would read
// back as "use the default". The box also clamps values set by code to 1..maximum.
QSpinBox* makeStepper(QWidget* parent, int maximum, const QString& suffix) {
  auto* box = new QSpinBox(parent);
  box->setRange(1, maximum);
  box->setSuffix(suffix);
  return box;
}

}  // namespace

// The dialogs are children of the main window, not of this object, which is a child of the same
// window. With a null main window they have no parent, and only the destructor below frees them.
ArchiveCleanupWindows::ArchiveCleanupWindows(QWidget* mainWindow) : QObject(mainWindow) {
  buildCleanupWindow(mainWindow);
  buildSelectiveWindow(mainWindow);
  buildDeleteListWindow(mainWindow);
}

ArchiveCleanupWindows::~ArchiveCleanupWindows() {
  cleanup_ = nullptr;  // closing windows report nothing any more
  // A parent that went first has taken its windows with it.
  delete cleanupWindow_.data();
  delete selectiveWindow_.data();
  delete deleteListWindow_.data();
}

// QDialog emits finished however the dialog is dismissed, by its close button, Escape or close(),
// so this one connection reports each of them. Passing this as the context drops the connection
// when this object is destroyed.
QDialog* ArchiveCleanupWindows::makeWindow(QWidget* parent, const QString& title, Window which) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);
  dialog->setModal(false);
  connect(dialog, &QDialog::finished, this, [this, which] {
    if (cleanup_) cleanup_->windowWillClose(which);
  });
  return dialog;
}

void ArchiveCleanupWindows::buildCleanupWindow(QWidget* parent) {
  cleanupWindow_ = makeWindow(parent, "Archive Cleanup", Window::cleanup);
  auto* layout = new QVBoxLayout(cleanupWindow_);
  auto* intro = new QLabel(
      "Archive cleanup removes from your online backup the files that were backed up from this computer and no "
      "longer exist on it.",
      cleanupWindow_);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* periodic = new QGridLayout;
  automatic_ = new QCheckBox("Clean up automatically", cleanupWindow_);
  lock_ = new QLabel(cleanupWindow_);
  lock_->setPixmap(cleanupWindow_->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  lock_->setToolTip("Locked by your administrator");
  lock_->hide();
  days_ = makeStepper(cleanupWindow_, 365, " days");
  periodicPercent_ = makeStepper(cleanupWindow_, 100, " %");
  // The check box spans the two columns used by the label and stepper rows below, which leaves the
  // third column for the lock icon.
  periodic->addWidget(automatic_, 0, 0, 1, 2);
  periodic->addWidget(lock_, 0, 2);
  periodic->addWidget(new QLabel("Delete files missing for", cleanupWindow_), 1, 0);
  periodic->addWidget(days_, 1, 1);
  periodic->addWidget(new QLabel("At most, of the files in the backup set", cleanupWindow_), 2, 0);
  periodic->addWidget(periodicPercent_, 2, 1);
  layout->addLayout(periodic);

  auto* now = new QHBoxLayout;
  totalPercent_ = makeStepper(cleanupWindow_, 100, " %");
  now->addWidget(new QLabel("\u2018Cleanup Now\u2019 deletes at most", cleanupWindow_));
  now->addWidget(totalPercent_);
  now->addStretch();
  layout->addLayout(now);

  auto* action = new QHBoxLayout;
  preparing_ = new QLabel("Preparing file list...", cleanupWindow_);
  preparing_->hide();
  preparingSpinner_ = makeSpinner(cleanupWindow_);
  cleanupNow_ = new QPushButton("&Cleanup Now", cleanupWindow_);
  action->addWidget(preparingSpinner_);
  action->addWidget(preparing_);
  action->addStretch();
  action->addWidget(cleanupNow_);
  layout->addLayout(action);

  // setChecked() and setValue() emit the same signals as the person's clicks. Without the
  // updating_ test in this and the next three handlers, drawing the settings would report them
  // back as changes.
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
    if (!updating_ && cleanup_) cleanup_->automaticSync(on);
  });
  // A spin box reports while the person types: replacing 30 by 45 reports 4 and then 45, so the
  // receiver gets intermediate values too.
  connect(days_, &QSpinBox::valueChanged, this, [this](int days) {
    if (!updating_ && cleanup_) cleanup_->numberOfDaysDidChange(days);
  });
  connect(periodicPercent_, &QSpinBox::valueChanged, this, [this](int percent) {
    if (!updating_ && cleanup_) cleanup_->percentageOfFilesDidChange(percent);
  });
  connect(totalPercent_, &QSpinBox::valueChanged, this, [this](int percent) {
    if (!updating_ && cleanup_) cleanup_->percentageDidChange(percent);
  });
  // The argument tells the cleanup which window asked: false from here, true from the selective
  // window's button.
  connect(cleanupNow_, &QPushButton::clicked, this, [this] {
    if (cleanup_) cleanup_->continueSync(false);
  });
}

void ArchiveCleanupWindows::buildSelectiveWindow(QWidget* parent) {
  selectiveWindow_ = makeWindow(parent, "Archive Cleanup", Window::selective);
  auto* layout = new QVBoxLayout(selectiveWindow_);
  auto* intro = new QLabel(
      "The chosen items' files that no longer exist on this computer will be listed for deletion from your online "
      "backup.",
      selectiveWindow_);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* action = new QHBoxLayout;
  selectivePreparing_ = new QLabel("Preparing file list...", selectiveWindow_);
  selectivePreparing_->hide();
  selectiveButton_ = new QPushButton("Cleanup Now", selectiveWindow_);
  action->addWidget(selectivePreparing_);
  action->addStretch();
  action->addWidget(selectiveButton_);
  layout->addLayout(action);
  connect(selectiveButton_, &QPushButton::clicked, this, [this] {
    if (cleanup_) cleanup_->continueSync(true);
  });
}

void ArchiveCleanupWindows::buildDeleteListWindow(QWidget* parent) {
  deleteListWindow_ = makeWindow(parent, "Files to delete", Window::deleteList);
  deleteListWindow_->resize(560, 420);
  auto* layout = new QVBoxLayout(deleteListWindow_);
  layout->addWidget(new QLabel("These files will be deleted from your online backup:", deleteListWindow_));
  list_ = new QTextBrowser(deleteListWindow_);
  // With links left on, the browser would load the clicked file in place of the list. Switched
  // off, it still emits anchorClicked, which openLink() handles.
  list_->setOpenLinks(false);
  // Keeps each line of the list on one row; long paths scroll sideways.
  list_->setLineWrapMode(QTextEdit::NoWrap);
  layout->addWidget(list_);
  auto* action = new QHBoxLayout;
  deleteSpinner_ = makeSpinner(deleteListWindow_);
  preparingDelete_ = new QLabel("Preparing to delete...", deleteListWindow_);
  preparingDelete_->hide();
  deleting_ = new QLabel("Deleting files...", deleteListWindow_);
  deleting_->hide();
  deleteButton_ = new QPushButton("&Delete", deleteListWindow_);
  action->addWidget(deleteSpinner_);
  action->addWidget(preparingDelete_);
  action->addWidget(deleting_);
  action->addStretch();
  action->addWidget(deleteButton_);
  layout->addLayout(action);
  connect(list_, &QTextBrowser::anchorClicked, this, &ArchiveCleanupWindows::openLink);
  connect(deleteButton_, &QPushButton::clicked, this, [this] {
    if (cleanup_) cleanup_->sync();
  });
}

// The QPointer members turn null when the main window destroys the dialogs, and the methods below
// use the result without a test, so they may be called only while the dialogs exist. The last
// return covers a value outside the listed cases.
QDialog* ArchiveCleanupWindows::window(Window which) const {
  switch (which) {
    case Window::cleanup: return cleanupWindow_;
    case Window::selective: return selectiveWindow_;
    case Window::deleteList: return deleteListWindow_;
  }
  return cleanupWindow_;
}

bool ArchiveCleanupWindows::isVisible(Window which) const { return window(which)->isVisible(); }

// show() does nothing for a dialog that is already visible, so raising and activating are needed
// to bring one out from behind other windows.
void ArchiveCleanupWindows::show(Window which) {
  QDialog* dialog = window(which);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

// Unlike show(), this leaves a hidden dialog hidden.
void ArchiveCleanupWindows::bringToFront(Window which) {
  window(which)->raise();
  window(which)->activateWindow();
}

// Closing a visible dialog emits finished, so the cleanup's windowWillClose() runs before this
// returns. The test keeps a dialog that is already hidden from being closed a second time.
void ArchiveCleanupWindows::close(Window which) {
  if (window(which)->isVisible()) window(which)->close();
}

// The selective window has only a text and no spinner. Any other value, not just Window::cleanup,
// draws in the cleanup window.
void ArchiveCleanupWindows::setPreparing(Window which, bool shown) {
  if (which == Window::selective) {
    selectivePreparing_->setVisible(shown);
    return;
  }
  preparing_->setVisible(shown);
  preparingSpinner_->setVisible(shown);
}

// The plain text is kept apart from the document, so deleteListText() returns just the list,
// without the clip note and link added for display.
void ArchiveCleanupWindows::setDeleteListText(const std::string& text, bool clipped, const std::string& listFile) {
  plainList_ = text;
  list_->clear();
  QTextCursor cursor(list_->document());
  // Inserted as plain text, not HTML, so a file name containing "<b>" is shown as it is spelled.
  cursor.insertText(cleanupText(text));
  if (clipped) {
    cursor.insertText(kClipNote);
    QTextCharFormat link;
    link.setAnchor(true);
    // The path becomes a file URL, which encodes characters such as "#" that would otherwise cut
    // the address short; openLink() turns it back into a path.
    link.setAnchorHref(QUrl::fromLocalFile(cleanupText(listFile)).toString());
    link.setForeground(Qt::blue);
    link.setFontUnderline(true);
    cursor.insertText(kLinkText, link);
  }
  // Returns the view to the first line, so that a long list opens at its top.
  list_->moveCursor(QTextCursor::Start);
}

std::string ArchiveCleanupWindows::deleteListText() const { return plainList_; }

// Each stage sets all four widgets, so stages can follow in any order. "starting" shows the
// spinner and "Preparing to delete...", "deleting" swaps the text, and "listed" hides both and
// enables the button. While busy, the disabled button prevents a second sync().
void ArchiveCleanupWindows::setDeleteStage(DeleteStage stage) {
  const bool busy = stage != DeleteStage::listed;
  deleteSpinner_->setVisible(busy);
  deleteButton_->setEnabled(!busy);
  preparingDelete_->setVisible(stage == DeleteStage::starting);
  deleting_->setVisible(stage == DeleteStage::deleting);
}

// The setters emit their signals before they return, so holding updating_ across the four calls is
// enough. The steppers clamp: 400 days is drawn as 365, and that change is not reported, so the
// cleanup's own value stays 400. The total percentage and the button keep their enabled state,
// since the lock concerns only the periodic settings.
void ArchiveCleanupWindows::showSettings(bool automatic, long long days, long long periodicPercent,
                                         long long totalPercent, bool checkBoxEnabled, bool detailsEnabled,
                                         bool lockShown) {
  updating_ = true;
  automatic_->setChecked(automatic);
  days_->setValue(static_cast<int>(days));
  periodicPercent_->setValue(static_cast<int>(periodicPercent));
  totalPercent_->setValue(static_cast<int>(totalPercent));
  updating_ = false;
  automatic_->setEnabled(checkBoxEnabled);
  days_->setEnabled(detailsEnabled);
  periodicPercent_->setEnabled(detailsEnabled);
  lock_->setVisible(lockShown);
}

// The opener receives a decoded local path, while the desktop gets the URL itself.
void ArchiveCleanupWindows::openLink(const QUrl& link) {
  const std::string path = link.toLocalFile().toStdString();
  if (opener_) opener_(path);
  else QDesktopServices::openUrl(link);
}

}  // namespace velmor::app
