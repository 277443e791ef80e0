#include "common/widgets/MultipleMacTextFieldFormatter.h"

namespace velmor::widgets {

// Characters as a person counts them: a character outside the basic plane is one, not two halves.
QValidator::State MultipleMacTextFieldFormatter::validate(QString& input, int&) const {
  return input.toUcs4().size() <= kMaxCharacters ? Acceptable : Invalid;
}

}  // namespace velmor::widgets
