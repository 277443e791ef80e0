#include "common/widgets/AlertPaneWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QTextDocumentFragment>
#include <QThread>

#include "platform/DispatchQueue.h"

namespace velmor::widgets {

namespace {
QPointer<AlertPaneWindowController> gSharedPanel;

constexpr int kMargin = 20;
constexpr int kButtonTop = 104;
constexpr int kButtonHeight = 30;

// Sizes a button to its title: the new width less the old one.
int sizeToFit(QPushButton* button) {
  const int before = button->width();
  button->resize(button->sizeHint().width(), button->height());
  return button->width() - before;
}
}  // namespace

AlertPaneWindowController::AlertPaneWindowController(
    std::optional<QString> defaultTitle, std::optional<QString> alternateTitle,
    std::optional<QString> otherTitle, std::shared_ptr<AlertPaneWindowControllerDelegateProtocol> delegate)
    : QWidget(nullptr, Qt::Dialog), mDelegateObj_(std::move(delegate)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(kPanelWidth, kPanelHeight);
  mImageView_ = new QLabel(this);
  mImageView_->setGeometry(kMargin, kMargin, 64, 64);
  mImageView_->setScaledContents(true);
  mTitleString_ = new QLabel(this);
  mTitleString_->setGeometry(100, 14, kPanelWidth - 100 - kMargin, 22);
  QFont bold = mTitleString_->font();
  bold.setBold(true);
  mTitleString_->setFont(bold);
  mMessageString_ = new QLabel(this);
  mMessageString_->setGeometry(100, 40, kPanelWidth - 100 - kMargin, 2 * kLineHeight);
  mMessageString_->setWordWrap(true);
  mMessageString_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  mOkButton_ = new QPushButton(QStringLiteral("OK"), this);
  mCancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  mOtherButton_ = new QPushButton(QStringLiteral("Other"), this);
  const int right = kPanelWidth - kMargin;
  mOkButton_->setGeometry(right - kButtonWidth, kButtonTop, kButtonWidth, kButtonHeight);
  mCancelButton_->setGeometry(right - 2 * kButtonWidth - 10, kButtonTop, kButtonWidth, kButtonHeight);
  mOtherButton_->setGeometry(right - 3 * kButtonWidth - 20, kButtonTop, kButtonWidth, kButtonHeight);
  mOkButton_->setDefault(true);
  for (QPushButton* button : {mOkButton_, mCancelButton_, mOtherButton_})
    connect(button, &QPushButton::clicked, this, [this, button] { buttonClicked(button); });

  QPalette background = palette();
  background.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1));
  setPalette(background);
  setAutoFillBackground(true);

  // The previous panel leaves the screen, unless it waits for an answer: then this one nests above it.
  if (gSharedPanel && !gSharedPanel->session_) gSharedPanel->hide();
  gSharedPanel = this;
  layOutButtons(defaultTitle, alternateTitle, otherTitle);
}

AlertPaneWindowController::~AlertPaneWindowController() {
  if (session_) session_->exit(mButtonClicked_);
}

int AlertPaneWindowController::displayModalMessage(std::optional<QString> defaultTitle,
                                                   std::optional<QString> alternateTitle,
                                                   std::optional<QString> otherTitle, const QString& message,
                                                   const QString& title) {
  auto run = [&] {
    AlertPaneWindowController panel(defaultTitle, alternateTitle, otherTitle);
    return panel.displayMessage(message, title, true);
  };
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || QThread::currentThread() == application->thread()) return run();
  int result = -1;
  platform::DispatchQueue::main()->sync([&] { result = run(); });
  return result;
}

AlertPaneWindowController* AlertPaneWindowController::sharedPanel() { return gSharedPanel.data(); }

void AlertPaneWindowController::layOutButtons(const std::optional<QString>& defaultTitle,
                                              const std::optional<QString>& alternateTitle,
                                              const std::optional<QString>& otherTitle) {
  // Each button keeps its row; long titles widen it leftwards and push the buttons on its left along.
  int shift = 0;
  if (defaultTitle) {
    mOkButton_->setText(*defaultTitle);
    if (defaultTitle->size() >= 6) {
      shift = sizeToFit(mOkButton_);
      mOkButton_->move(mOkButton_->x() - shift, mOkButton_->y());
    }
  }
  if (alternateTitle) {
    mCancelButton_->setText(*alternateTitle);
    const int growth = alternateTitle->size() >= 6 ? sizeToFit(mCancelButton_) : 0;
    mCancelButton_->move(mCancelButton_->x() - shift - growth, mCancelButton_->y());
    shift += growth;
  } else {
    mCancelButton_->hide();
  }
  if (otherTitle) {
    mOtherButton_->setText(*otherTitle);
    const int growth = sizeToFit(mOtherButton_);
    mOtherButton_->move(mOtherButton_->x() - shift - growth, mOtherButton_->y());
  } else {
    mOtherButton_->hide();
  }
}

void AlertPaneWindowController::setMImageView(const QPixmap& image) {
  mImageView_->setPixmap(image);
  hasImage_ = !image.isNull();
}

int AlertPaneWindowController::lineCount(const QString& plainMessage) {
  int lines = 0;
  for (const QString& piece : plainMessage.split(QLatin1Char('\n')))
    lines +=
        piece.isEmpty() ? 1 : (static_cast<int>(piece.size()) + kCharactersPerLine - 1) / kCharactersPerLine;
  return lines;
}

void AlertPaneWindowController::resizeWindowFromTextLength(int lines) {
  if (lines < 1) return;
  const int extra = kLineHeight * lines;
  mMessageString_->resize(mMessageString_->width(), mMessageString_->height() + extra);
  for (QPushButton* button : {mOkButton_, mCancelButton_, mOtherButton_})
    button->move(button->x(), button->y() + extra);
  // The top edge stays where it is.
  resize(width(), height() + extra);
  update();
}

int AlertPaneWindowController::displayMessage(const QString& message, const QString& title, bool modal) {
  mMessageString_->setTextInteractionFlags(Qt::NoTextInteraction);
  mMessageString_->setTextFormat(Qt::PlainText);
  mMessageString_->setText(message);
  mTitleString_->setText(title);
  return present(message, modal);
}

int AlertPaneWindowController::showMessage(const QString& richMessage, const QString& title, bool modal) {
  mMessageString_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  mMessageString_->setTextFormat(Qt::RichText);
  mMessageString_->setFont(QFont(QStringLiteral("Helvetica"), 13));
  mMessageString_->setText(richMessage);
  mTitleString_->setText(title);
  return present(QTextDocumentFragment::fromHtml(richMessage).toPlainText(), modal);
}

int AlertPaneWindowController::present(const QString& plainMessage, bool modal) {
  if (!hasImage_) mImageView_->setPixmap(QApplication::windowIcon().pixmap(64, 64));
  // Without an image the texts take its place: no empty square beside them.
  const bool image = !mImageView_->pixmap().isNull();
  mImageView_->setVisible(image);
  const int textLeft = image ? 100 : kMargin;
  mTitleString_->setGeometry(textLeft, mTitleString_->y(), kPanelWidth - textLeft - kMargin, mTitleString_->height());
  mMessageString_->setGeometry(textLeft, mMessageString_->y(), kPanelWidth - textLeft - kMargin,
                               mMessageString_->height());
  mIsModal_ = modal;
  setWindowTitle(mTitleString_->text());
  resizeWindowFromTextLength(lineCount(plainMessage) - 2);
  if (!modal) {
    // Brought to the front from the main loop; the panel may be gone by then.
    QPointer<AlertPaneWindowController> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self) return;
          if (QScreen* screen = QGuiApplication::primaryScreen())
            self->move(screen->availableGeometry().center() - self->rect().center());
          self->show();
          self->raise();
          self->activateWindow();
        },
        Qt::QueuedConnection);
    return -1;
  }
  // A session of its own, nested inside any that runs already: no other panel's wait is ended here.
  QEventLoop session;
  session_ = &session;
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  // The panel may be freed while it waits (its owner gave up): the session's own result still answers.
  QPointer<AlertPaneWindowController> self = this;
  const int result = session.exec(QEventLoop::DialogExec);
  if (!self) return result;
  session_ = nullptr;
  hide();
  return mButtonClicked_;
}

void AlertPaneWindowController::closeEvent(QCloseEvent* event) {
  if (session_)
    event->ignore();
  else
    QWidget::closeEvent(event);
}

void AlertPaneWindowController::buttonClicked(QPushButton* sender) {
  mButtonClicked_ = sender == mOkButton_ ? 1 : sender == mCancelButton_ ? 0 : -1;
  if (session_) {
    session_->exit(mButtonClicked_);
    return;
  }
  hide();
  if (mDelegateObj_) mDelegateObj_->didClickButton(mButtonClicked_);
}

}  // namespace velmor::widgets
