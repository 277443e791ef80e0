#include "app/shell/SavedNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "common/apphelpers/AppLocalizedString.h"

namespace velmor::app {
namespace {

QString noticeText(std::string_view key) { return QString::fromStdString(DKLocalizedString(key)); }

}  // namespace

SavedNotice::SavedNotice(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // No taller than the header's other controls: the band keeps its height while the notice shows.
  row->setContentsMargins(0, 0, 0, 0);
  text_ = new QLabel(noticeText("Changes saved"), this);
  // One line, as the header band holds: the band keeps its height and the screens below their places.
  text_->setWordWrap(false);
  row->addWidget(text_);
  close_ = new QPushButton(QStringLiteral("x"), this);
  close_->setMaximumWidth(close_->fontMetrics().horizontalAdvance(QStringLiteral("x")) + 16);
  close_->setFlat(true);
  close_->setMaximumHeight(close_->fontMetrics().height() + 6);
  row->addWidget(close_);
  connect(close_, &QPushButton::clicked, this, &SavedNotice::dismiss);
  hideLater_.setSingleShot(true);
  connect(&hideLater_, &QTimer::timeout, this, [this] {
    if (!refusalShown_) hide();
  });
  hide();
}

void SavedNotice::setSavedShown(bool shown) {
  if (!shown && refusalShown_) return;
  if (shown) {
    refusalShown_ = false;
    hideLater_.stop();
    text_->setText(noticeText("Changes saved"));
    text_->setToolTip(QString());
    savedShownAt_.start();
    show();
    return;
  }
  // A save asks it away after a second: the words stay until they could be read.
  const qint64 left = savedShownAt_.isValid() ? kReadableFor.count() - savedShownAt_.elapsed() : 0;
  if (!isHidden() && left > 0) {
    hideLater_.start(static_cast<int>(left));
    return;
  }
  hide();
}

void SavedNotice::showNote(const std::string& text, const std::string& more) {
  refusalShown_ = true;
  hideLater_.stop();
  text_->setText(QString::fromStdString(text));
  text_->setToolTip(QString::fromStdString(more.empty() ? text : text + " " + more));
  show();
}

std::string SavedNotice::text() const { return text_->text().toStdString(); }

void SavedNotice::showRefused(const std::string& reason) {
  refusalShown_ = true;
  hideLater_.stop();
  QString text = noticeText("Not saved.");
  if (!reason.empty()) text += QLatin1Char(' ') + QString::fromStdString(reason);
  text_->setText(text);
  text_->setToolTip(noticeText("Your change to the settings was not saved."));
  show();
}

void SavedNotice::dismiss() {
  refusalShown_ = false;
  hideLater_.stop();
  hide();
}

}  // namespace velmor::app
