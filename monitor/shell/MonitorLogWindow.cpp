#include "monitor/shell/MonitorLogWindow.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "common/logging/OldLogFolders.h"
#include "platform/Paths.h"

namespace velmor::monitor {
namespace logwindow_detail {

std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number() || value.is_boolean()) return value.dump();
  return {};
}

}  // namespace logwindow_detail

MonitorLogWindow::MonitorLogWindow(Options options) : options_(std::move(options)) {
  setWindowTitle(QString::fromStdString(options_.title));
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  setPalette(background);
  setAutoFillBackground(true);
  viewer_ = new widgets::LogViewController(platform::Paths::join(options_.sessionLogsFolder, "LOGXML"),
                                           options_.homeFolder, options_.clock, this, options_.center, this);
  if (options_.settings) viewer_->setSettings(options_.settings);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(viewer_);
  resize(760, 520);
}

MonitorLogWindow::~MonitorLogWindow() {
  // The viewer calls back its owner until it goes.
  delete viewer_;
  viewer_ = nullptr;
}

void MonitorLogWindow::start() {
  OldLogFolders::MoveOldLogsAtPath(options_.sessionLogsFolder, options_.systemRoot);
  viewer_->initializers();
  viewer_->DisplayLogsFrom(0);
}

void MonitorLogWindow::viewSessionLog() {
  showLogs_ = true;
  viewer_->DisplayLogsFrom(viewer_->logsFrom());
}

void MonitorLogWindow::showLogsFrom(int period) { viewer_->DisplayLogsFrom(period); }

void MonitorLogWindow::showLogsWindow() {
  if (!viewer_ || !showLogs_) return;
  showLogs_ = false;
  orderFront();
}

void MonitorLogWindow::orderFront() {
  if (!isVisible())
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = geometry();
      frame.moveCenter(screen->availableGeometry().center());
      if (!frame.isEmpty()) move(frame.topLeft());
    }
  show();
  raise();
  activateWindow();
}

void MonitorLogWindow::receivelogNotification(const nlohmann::json& notice) {
  if (!notice.is_object()) return;
  std::map<std::string, std::string> fields;
  for (auto it = notice.begin(); it != notice.end(); ++it) fields[it.key()] = logwindow_detail::textOf(it.value());
  viewer_->receivelogNotification(fields);
}

void MonitorLogWindow::receivelogNotification(const platform::PlistDict& notice) {
  std::map<std::string, std::string> fields;
  for (const auto& [key, value] : notice) {
    if (value.isString())
      fields[key] = value.stringValue();
    else if (value.isInteger())
      fields[key] = std::to_string(value.intValue());
  }
  viewer_->receivelogNotification(fields);
}

bool MonitorLogWindow::deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation) {
  const std::string file = logwindow_detail::textOf(logFile);
  return viewer_->deleteLogFromRemote(platform::Paths::lastComponent(file), logwindow_detail::textOf(operation));
}

}  // namespace velmor::monitor
