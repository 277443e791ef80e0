#include "monitor/display/DisplayWindow.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "common/widgets/BundleImage.h"
#include "common/widgets/GradientDrawing.h"
#include "platform/DispatchQueue.h"

namespace velmor::monitor {

namespace {

QLabel* textField(QWidget* parent, const QRect& frame, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
  auto* field = new QLabel(parent);
  field->setGeometry(frame);
  field->setTextFormat(Qt::PlainText);
  field->setWordWrap(true);
  field->setAlignment(alignment);
  QFont font = field->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  field->setFont(font);
  QPalette colours = field->palette();
  colours.setColor(QPalette::WindowText, Qt::darkGray);
  field->setPalette(colours);
  return field;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A borderless button of a bundle picture, its text when the picture is missing.
QPushButton* imageButton(QWidget* parent, const char* image, const QString& text, const QRect& frame) {
  auto* button = new QPushButton(parent);
  const QPixmap picture = widgets::bundleImage(image);
  if (picture.isNull()) {
    button->setText(text);
  } else {
    button->setIcon(QIcon(picture));
    button->setIconSize(frame.size());
  }
  button->setFlat(true);
  button->setAccessibleName(text);
  button->setGeometry(frame);
  return button;
}

}  // namespace

DisplayWindow::DisplayWindow(Requests requests)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      requests_(std::move(requests)) {
  setObjectName(QStringLiteral("DisplayWindow"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kWidth, kHeight);
  setWindowOpacity(0.5);
  const int contentWidth = kWidth;

  appIcon_ = new QLabel(this);
  appIcon_->setGeometry(303, 8, 106, 40);
  appIcon_->setAlignment(Qt::AlignCenter);
  subFields_[0] = textField(this, QRect(17, 52, 375, 14));
  messageField_ = textField(this, QRect(17, 73, contentWidth - 34, 64));
  messageField_->setObjectName(QStringLiteral("messageField"));
  subFields_[1] = textField(this, QRect(17, 130, 375, 14));
  progressView_ = new QuotaBarView(this);
  progressView_->setGeometry(303, 132, 115, 12);
  auto* line = new QWidget(this);
  line->setGeometry(21, 155, 393, 1);
  line->setAutoFillBackground(true);
  QPalette gray = line->palette();
  gray.setColor(QPalette::Window, Qt::gray);
  line->setPalette(gray);
  nextJobField_ = textField(this, QRect(17, 165, 375, 18));
  nextJobField_->setText(QStringLiteral("Next scheduled job details:"));
  titleField_ = textField(this, QRect(17, 188, contentWidth - 34, 36));
  titleField_->setObjectName(QStringLiteral("titleField"));
  subFields_[2] = textField(this, QRect(17, 212, 375, 14));
  subFields_[3] = textField(this, QRect(17, 232, 375, 14));
  closeButton_ = imageButton(this, "VD_DeskCloseButton", QStringLiteral("×"), QRect(6, 6, 17, 17));
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  viewLogButton_ = new QPushButton(QStringLiteral("View &Logs"), this);
  viewLogButton_->setObjectName(QStringLiteral("viewLogButton"));
  viewLogButton_->setGeometry(contentWidth - 17 - 96, kHeight - 32, 96, 24);
  upgradeButton_ = imageButton(this, "VD_Upgrade1", QStringLiteral("Upgrade"), QRect(contentWidth / 2 - 37, 106, 74, 20));
  upgradeButton_->setObjectName(QStringLiteral("upgradeButton"));
  upgradeButton_->hide();

  connect(closeButton_, &QPushButton::clicked, this, [this] { closeNotificationWindow(); });
  connect(viewLogButton_, &QPushButton::clicked, this, [this] { viewLogs(); });
  connect(upgradeButton_, &QPushButton::clicked, this, [this] { upgradeAccount(); });
}

void DisplayWindow::setTitle(const std::string& text) { titleField_->setText(qs(text)); }

void DisplayWindow::setIcon(const QPixmap& icon) {
  if (!icon.isNull()) appIcon_->setPixmap(icon.scaled(appIcon_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void DisplayWindow::setMessage(const std::string& text) { messageField_->setText(qs(text)); }

void DisplayWindow::setSubFieldTitle(int n, const std::string& text) {
  if (n >= 1 && n <= 4) subFields_[static_cast<std::size_t>(n - 1)]->setText(qs(text));
}

void DisplayWindow::setProgressValue(int value) { progressView_->setProgressValue(value); }

void DisplayWindow::showMessage() {
  const bool exceeded = messageField_->text().startsWith(QStringLiteral("You have exceeded"));
  messageField_->setAlignment((exceeded ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
  upgradeButton_->setVisible(exceeded);
  // 20 points from the right edge and 40 from the top of the main screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect frame = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
  move(frame.right() + 1 - (kWidth + 20), frame.top() + 40);
  setWindowOpacity(1.0);
  QApplication::beep();
  show();
  raise();
}

void DisplayWindow::closeNotificationWindow() { hide(); }

void DisplayWindow::viewLogs() {
  if (requests_.viewLogs) requests_.viewLogs();
}

void DisplayWindow::upgradeAccount() {
  if (requests_.upgradeAccount) requests_.upgradeAccount();
}

void DisplayWindow::paintEvent(QPaintEvent*) {
  // A rounded card: the bundle's background pattern (or a light gradient), a thin gray border.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath card = widgets::GradientDrawing::roundedRect(bounds, 5);
  const QPixmap pattern = widgets::bundleImage("LoginWinBg");
  if (!pattern.isNull()) {
    painter.fillPath(card, QBrush(pattern));
  } else {
    QLinearGradient fill(bounds.topLeft(), bounds.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.9765f, 0.9882f, 0.9961f));
    fill.setColorAt(1, QColor::fromRgbF(0.7922f, 0.8588f, 0.9137f));
    painter.fillPath(card, fill);
  }
  painter.setPen(QPen(Qt::gray, 0.5));
  painter.drawPath(widgets::GradientDrawing::roundedRect(bounds.adjusted(1, 1, -1, -1), 5));
}

// --- The owner's part ---

DisplayMessages::DisplayMessages(std::shared_ptr<platform::Clock> clock, DisplayWindow::Requests requests)
    : clock_(clock ? std::move(clock) : platform::Clock::real()), requests_(std::move(requests)) {}

DisplayMessages::~DisplayMessages() { close(); }

void DisplayMessages::displayMessage(const platform::PlistDict& message, const std::string& title, const QPixmap& icon) {
  close();
  auto text = [&](const char* key) {
    const auto it = message.find(key);
    return it == message.end() ? std::string() : it->second.stringValue();
  };
  window_ = std::make_unique<DisplayWindow>(requests_);
  if (!title.empty()) window_->setWindowTitle(QString::fromStdString(title));
  window_->setTitle(text("Title"));
  window_->setIcon(icon.isNull() ? widgets::bundleImage("NotfnLogo") : icon);
  window_->setMessage(text("Message"));
  window_->setSubFieldTitle(1, text("Subtitle1"));
  window_->setSubFieldTitle(2, text("Subtitle2"));
  if (message.count("Subtitle3")) window_->setSubFieldTitle(3, text("Subtitle3"));
  const auto used = message.find("UsedQuota");
  std::int64_t value = 0;
  if (used != message.end()) {
    if (used->second.isString()) {
      try {
        value = std::stoll(used->second.stringValue());
      } catch (...) {
        value = 0;
      }
    } else {
      value = used->second.intValue();
    }
  }
  window_->setProgressValue(static_cast<int>(std::clamp<std::int64_t>(value, 0, 100)));
  window_->showMessage();
  timer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  timer_->setEventHandler([this] { close(); });
  timer_->setTimer(kShownFor);
  timer_->resume();
}

void DisplayMessages::close() {
  if (timer_) {
    timer_->cancel();
    // Kept until the next close: this may run inside the timer's own handler.
    retired_ = std::move(timer_);
  }
  if (window_) {
    window_->hide();
    // Deleted later: close() may run from the window's own button or timer.
    window_.release()->deleteLater();
  }
}

}  // namespace velmor::monitor
