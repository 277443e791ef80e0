// The one lookup of the texts the preference screens show: the English text is the key, and a text
// without a translation shows as it is. The models stay free of the window toolkit; the windowed program
// installs its translator at start. Install before the screens are made; the lookup is then safe from any
// thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

class PrefsTexts {
 public:
  using Translator = std::function<std::string(std::string_view english)>;
  static void setTranslator(Translator translator);
  static std::string text(std::string_view english);
  // The translated format with each "%@" and then each "%d" filled in order.
  static std::string format(std::string_view english, const std::vector<std::string>& values);
};

}  // namespace velmor::app
