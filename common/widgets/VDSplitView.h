// The split view of the backup, restore, trash and log screens: draws no divider, lets it be dragged only
// while the owning screen allows it (false until set) and keeps both panes above a share of the view's size.
// "Vertical" is the divider's direction, as the screens speak of it: a vertical divider stands between panes
// side by side (a horizontal Qt splitter). Sizes are those of the view at the moment of the call.
// Only from the GUI thread.
#pragma once

#include <QRect>
#include <QSplitter>
#include <QSplitterHandle>

namespace velmor::widgets {

class VDSplitView : public QSplitter {
  Q_OBJECT

 public:
  explicit VDSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  bool mShouldDrag() const { return mShouldDrag_; }
  void setMShouldDrag(bool flag) { mShouldDrag_ = flag; }
  void setShouldDrag(bool flag) { mShouldDrag_ = flag; }

  bool isVertical() const { return orientation() == Qt::Horizontal; }
  // Where the divider can be grabbed: the proposed rectangle while dragging is allowed, else nothing.
  QRect effectiveRectForDrawnRect(const QRect& proposed, int dividerIndex) const;
  // The first pane keeps 40 % of the width plus 100 points (vertical divider), or 10 % of the height plus
  // 100.
  double constrainMinCoordinate(double proposed, int dividerIndex) const;
  // The last pane keeps 45 % of the width (vertical divider), or 20 % of the height.
  double constrainMaxCoordinate(double proposed, int dividerIndex) const;

 protected:
  QSplitterHandle* createHandle() override;

 private:
  bool mShouldDrag_ = false;
};

// The divider: invisible, grabbed only where the view's effective rectangle says, moved within its limits.
class VDSplitViewHandle : public QSplitterHandle {
  Q_OBJECT

 public:
  VDSplitViewHandle(Qt::Orientation orientation, VDSplitView* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int dividerIndex() const;
  VDSplitView* view_;
  bool dragging_ = false;
  int grabOffset_ = 0;
};

}  // namespace velmor::widgets
