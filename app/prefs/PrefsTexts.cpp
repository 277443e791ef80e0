/*
 * Passes texts through one process-wide translator, then fills placeholders in the translated
 * pattern.
 */
#include "app/prefs/PrefsTexts.h"

#include <utility>

namespace velmor::app {
namespace {
PrefsTexts::Translator& translator() {
  static PrefsTexts::Translator installed;
  return installed;
}
}  // namespace

void PrefsTexts::setTranslator(Translator value) { translator() = std::move(value); }

std::string PrefsTexts::text(std::string_view english) {
  const Translator& lookup = translator();
  return lookup ? lookup(english) : std::string(english);
}

// Values are used in the order the placeholders stand, whichever kind they are, and one without a
// value stays as written: with the single value "A", "%@ of %d, 5%%" becomes "A of %d, 5%".
std::string PrefsTexts::format(std::string_view english, const std::vector<std::string>& values) {
  const std::string pattern = text(english);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char kind = pattern[i + 1];
      if (kind == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((kind == '@' || kind == 'd') && next < values.size()) {
        out += values[next++];
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace velmor::app
