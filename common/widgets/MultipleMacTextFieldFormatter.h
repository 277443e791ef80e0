// The entry rule of the computer-name fields: the text is its own value and an edit is accepted while the
// text has at most 64 characters. Used as a field's validator. GUI thread only.
#pragma once

#include <QValidator>

namespace velmor::widgets {

class MultipleMacTextFieldFormatter : public QValidator {
  Q_OBJECT

 public:
  static constexpr int kMaxCharacters = 64;

  explicit MultipleMacTextFieldFormatter(QObject* parent = nullptr) : QValidator(parent) {}
  State validate(QString& input, int& position) const override;
};

}  // namespace velmor::widgets
