/*
 * Runs the whole new text through the filter and, if the result differs, replaces it and moves the
 * cursor to the end.
 */
#include "app/prefs/TextFilterValidator.h"

namespace velmor::app {

QValidator::State TextFilterValidator::validate(QString& input, int& position) const {
  if (!filter_) return Acceptable;
  const QString kept = QString::fromStdString(filter_(input.toStdString()));
  if (kept != input) {
    input = kept;
    position = static_cast<int>(kept.size());
  }
  return Acceptable;
}

}  // namespace velmor::app
