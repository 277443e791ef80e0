// A plain view that reports every mouse press to its delegate before handling it as any view does; the
// pointer over it is the pointing hand. The delegate is not owned: the owner keeps it alive as long as the
// view, or clears it. Only from the GUI thread.
#pragma once

#include <QMouseEvent>
#include <QWidget>

namespace velmor::widgets {

class EventCatcherViewDelegate {
 public:
  virtual ~EventCatcherViewDelegate() = default;
  virtual void viewWasClicked(QMouseEvent* /*event*/) {}
};

class EventCatcherView : public QWidget {
  Q_OBJECT

 public:
  explicit EventCatcherView(QWidget* parent = nullptr);
  EventCatcherViewDelegate* delegate() const { return delegate_; }
  void setDelegate(EventCatcherViewDelegate* delegate) { delegate_ = delegate; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  EventCatcherViewDelegate* delegate_ = nullptr;
};

}  // namespace velmor::widgets
