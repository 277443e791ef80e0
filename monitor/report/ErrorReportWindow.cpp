#include "monitor/report/ErrorReportWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::monitor {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

ErrorReportWindow::ErrorReportWindow(std::function<void()> send, std::function<void()> help)
    : window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(QStringLiteral("Send Error Report"));
  window_->setObjectName(QStringLiteral("sendErrorReportWindow"));
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  auto* grid = new QGridLayout(window_.get());
  const auto field = [&](const char* label, const char* name, int row) {
    auto* caption = new QLabel(QString::fromUtf8(label), window_.get());
    auto* edit = new QLineEdit(window_.get());
    edit->setObjectName(QString::fromUtf8(name));
    grid->addWidget(caption, row, 0);
    grid->addWidget(edit, row, 1);
    return std::make_pair(caption, edit);
  };
  std::tie(userLabel_, user_) = field("Username", "dunmeerUserNameField", 0);
  email_ = field("E-mail address", "userEmailIdField", 1).second;
  phone_ = field("Contact phone", "userContactNumberField", 2).second;
  ticket_ = field("Trouble ticket number", "troubleTicketNumberField", 3).second;
  subject_ = field("Subject", "subjectField", 4).second;
  grid->addWidget(new QLabel(QStringLiteral("Message"), window_.get()), 5, 0, Qt::AlignTop);
  message_ = new QPlainTextEdit(window_.get());
  message_->setObjectName(QStringLiteral("messageTextArea"));
  message_->setTabChangesFocus(true);
  grid->addWidget(message_, 5, 1);
  auto* buttons = new QHBoxLayout;
  spinner_ = new QProgressBar(window_.get());
  spinner_->setObjectName(QStringLiteral("sendErrorProgressIndicator"));
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(80);
  spinner_->setTextVisible(false);
  spinner_->hide();
  help_ = new QPushButton(QStringLiteral("?"), window_.get());
  send_ = new QPushButton(QStringLiteral("Send"), window_.get());
  send_->setObjectName(QStringLiteral("sendErrorReportButton"));
  send_->setDefault(true);
  buttons->addWidget(help_);
  buttons->addStretch();
  buttons->addWidget(spinner_);
  buttons->addWidget(send_);
  grid->addLayout(buttons, 6, 0, 1, 2);
  window_->resize(520, 420);
  QObject::connect(send_, &QPushButton::clicked, window_.get(), [send = std::move(send)] {
    if (send) send();
  });
  QObject::connect(help_, &QPushButton::clicked, window_.get(), [help = std::move(help)] {
    if (help) help();
  });
}

ErrorReportWindow::~ErrorReportWindow() = default;

bool ErrorReportWindow::isVisible() const { return window_->isVisible(); }

void ErrorReportWindow::present(const std::string& userName, const std::string& userNameLabel, const std::string& subject) {
  user_->setText(q(userName));
  userLabel_->setText(q(userNameLabel));
  email_->clear();
  phone_->clear();
  ticket_->clear();
  subject_->setText(q(subject));
  message_->clear();
  spinner_->hide();
  widgets::DKUtility::centreOnScreen(*window_);
  window_->show();
  window_->raise();
  window_->activateWindow();
  email_->setFocus();
}

std::string ErrorReportWindow::userName() const { return user_->text().toStdString(); }
std::string ErrorReportWindow::email() const { return email_->text().toStdString(); }
std::string ErrorReportWindow::phone() const { return phone_->text().toStdString(); }
std::string ErrorReportWindow::ticket() const { return ticket_->text().toStdString(); }
std::string ErrorReportWindow::message() const { return message_->toPlainText().toStdString(); }
void ErrorReportWindow::setSpinning(bool on) { spinner_->setVisible(on); }
void ErrorReportWindow::close() { window_->hide(); }
bool ErrorReportWindow::spinning() const { return !spinner_->isHidden(); }

}  // namespace velmor::monitor
