// A small window that holds a log viewer as the monitor's log window will: the viewer over an index
// folder and a home folder (its arguments), the period pop-up focused. Each change of the listed rows is
// written to standard output as "rows <count>: <optype> <status>, ..." so a test can follow it. For the
// end-to-end runs of the log viewer.
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <string>

#include "common/widgets/LogViewController.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/Clock.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <index folder> <home folder>\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  velmor::QtMainQueueBinding binding;
  QWidget window;
  window.setWindowTitle(QStringLiteral("Log Viewer Host"));
  window.resize(900, 600);
  auto* layout = new QVBoxLayout(&window);
  auto* viewer = new velmor::widgets::LogViewController(argv[1], argv[2], platform::Clock::real(), nullptr, nullptr,
                                                         &window);
  layout->addWidget(viewer);
  viewer->DisplayLogsFrom(0);
  std::string last;
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    std::string line = "rows " + std::to_string(viewer->rows().rows().size()) + ":";
    for (const auto& row : viewer->rows().rows()) line += " " + row.optype + " " + row.status + ",";
    if (line == last) return;
    last = line;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  report.start(200);
  window.show();
  viewer->popupButton().setFocus();
  return application.exec();
}
