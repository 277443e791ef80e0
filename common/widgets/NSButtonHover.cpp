/*
 * Swaps a push button's icon on enter and leave, but only while its tag equals kHoverTag, and
 * hands each event on to QPushButton afterwards.
 */
#include "common/widgets/NSButtonHover.h"

#include <QIcon>

#include "common/foundation/DKLocalizedString.h"
#include "common/widgets/BundleImage.h"

namespace velmor::widgets {

NSButtonHover::NSButtonHover(QWidget* parent) : QPushButton(parent) { setCursor(Qt::PointingHandCursor); }

void NSButtonHover::enterEvent(QEnterEvent* event) {
  if (tag_ == kHoverTag) showImage("ide_btn_small2.png");
  QPushButton::enterEvent(event);
}

void NSButtonHover::leaveEvent(QEvent* event) {
  if (tag_ == kHoverTag) showImage("ide_btn_small1.png");
  QPushButton::leaveEvent(event);
}

// The constructor sets no icon, so hovering is this class's only source of one.
void NSButtonHover::showImage(const char* name) {
  imageName_ = QString::fromStdString(DKLocalizedString(name));
  setIcon(QIcon(bundleImage(name)));
}

}  // namespace velmor::widgets
