/*
 * Builds the modal summary dialog and turns its View Log and Locate buttons into signals, closing
 * after each.
 */
#include "app/restore/RestoreSummaryPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmor::app {

RestoreSummaryPanel::RestoreSummaryPanel(QWidget* parent) : QDialog(parent), text_(new QTextEdit(this)) {
  setWindowTitle(tr("Restore Summary"));
  setModal(true);
  text_->setReadOnly(true);
  auto* close = new QPushButton(tr("Close"), this);
  auto* viewLog = new QPushButton(tr("View Log"), this);
  auto* locate = new QPushButton(tr("Locate"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(viewLog);
  buttons->addWidget(locate);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Restore Summary"), this));
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(viewLog, &QPushButton::clicked, this, [this] {
    // Emitted before the dialog closes, so a directly connected receiver runs while the panel is
    // still open.
    emit viewLogClicked();
    accept();
  });
  connect(locate, &QPushButton::clicked, this, [this] {
    emit locateClicked();
    accept();
  });
}

// Plain text keeps paths with characters such as < or & as they are, where rich text would read
// them as markup.
void RestoreSummaryPanel::setSummary(const std::string& text) { text_->setPlainText(QString::fromStdString(text)); }

}  // namespace velmor::app
