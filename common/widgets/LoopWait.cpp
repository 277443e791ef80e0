#include "common/widgets/LoopWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace velmor::widgets {

std::function<void(const std::function<bool()>& done)> loopWait() {
  if (!QCoreApplication::instance()) return {};
  return [](const std::function<bool()>& done) {
    if (done()) return;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start();
    loop.exec();
  };
}

}  // namespace velmor::widgets
