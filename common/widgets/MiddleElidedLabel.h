// A one-line label whose text, when wider than the label, is cut in its middle with an ellipsis; the label
// never asks its layout for the text's width, so a long text cannot widen the window. Until the label is
// laid out it shows the whole text. Only from the GUI thread.
#pragma once

#include <QLabel>
#include <QString>

namespace velmor::widgets {

class MiddleElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString fullText_;
  bool laidOut_ = false;
};

}  // namespace velmor::widgets
