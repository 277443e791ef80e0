#include "common/widgets/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <stdexcept>
#include <utility>

#include "platform/DispatchQueue.h"

namespace velmor {

QtMainQueueBinding::QtMainQueueBinding() {
  QPointer<QCoreApplication> application = QCoreApplication::instance();
  if (!application) throw std::logic_error("QtMainQueueBinding needs a QApplication");
  // The executor is called under the main queue's lock: it only posts. A queued call onto the application
  // object runs on the thread that owns it, the GUI thread.
  platform::DispatchQueue::setMainExecutor([application](platform::DispatchQueue::Block block) {
    if (application) QMetaObject::invokeMethod(application.data(), std::move(block), Qt::QueuedConnection);
  });
}

QtMainQueueBinding::~QtMainQueueBinding() { platform::DispatchQueue::setMainExecutor({}); }

}  // namespace velmor
