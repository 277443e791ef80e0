// A validator that filters what is typed or pasted into a field through a function of the new text, so the
// field never holds a text the function would not keep. GUI thread only.
#pragma once

#include <QValidator>
#include <functional>
#include <string>

namespace velmor::app {

class TextFilterValidator : public QValidator {
  Q_OBJECT

 public:
  using Filter = std::function<std::string(const std::string& text)>;
  TextFilterValidator(Filter filter, QObject* parent) : QValidator(parent), filter_(std::move(filter)) {}

  State validate(QString& input, int& position) const override;

 private:
  Filter filter_;
};

}  // namespace velmor::app
