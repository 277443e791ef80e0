#include "common/widgets/MiddleElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace velmor::widgets {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setWordWrap(false);
}

void MiddleElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  elide();
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  laidOut_ = true;
  elide();
}

void MiddleElidedLabel::elide() {
  setText(laidOut_ ? QFontMetrics(font()).elidedText(fullText_, Qt::ElideMiddle, contentsRect().width()) : fullText_);
}

}  // namespace velmor::widgets
