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
  text_ = new QLabel(noticeText("Changes saved"), this);
  row->addWidget(text_);
  close_ = new QPushButton(QStringLiteral("x"), this);
  row->addWidget(close_);
  connect(close_, &QPushButton::clicked, this, &SavedNotice::dismiss);
  hide();
}

void SavedNotice::setSavedShown(bool shown) {
  if (!shown && refusalShown_) return;
  if (shown) {
    refusalShown_ = false;
    text_->setText(noticeText("Changes saved"));
    text_->setToolTip(QString());
  }
  setVisible(shown);
}

void SavedNotice::showRefused(const std::string& reason) {
  refusalShown_ = true;
  QString text = noticeText("Not saved.");
  if (!reason.empty()) text += QLatin1Char(' ') + QString::fromStdString(reason);
  text_->setText(text);
  text_->setToolTip(noticeText("Your change to the settings was not saved."));
  show();
}

void SavedNotice::dismiss() {
  refusalShown_ = false;
  hide();
}

}  // namespace velmor::app
