// A button with the pointing-hand pointer. With the tag kHoverTag it swaps its image while the pointer is
// over it ("ide_btn_small2.png" in, "ide_btn_small1.png" out, both names looked up in the resource first);
// other tags keep their image. Only from the GUI thread.
#pragma once

#include <QPushButton>
#include <QString>

namespace velmor::widgets {

class NSButtonHover : public QPushButton {
  Q_OBJECT

 public:
  static constexpr int kHoverTag = 99999;

  explicit NSButtonHover(QWidget* parent = nullptr);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // The name of the image the button shows last set by hovering; empty before.
  const QString& imageName() const { return imageName_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void showImage(const char* name);

  int tag_ = 0;
  QString imageName_;
};

}  // namespace velmor::widgets
