#include "common/apphelpers/DKUtilityWindows.h"

#include <cstdlib>
#include <vector>

#include "common/logging/LogLines.h"

namespace velmor::app::DKUtility {

ControlTitle setButtonTitle(std::string_view title, std::size_t length) {
  ControlTitle result;
  result.toolTip = title == "Move" ? "Contents of the current Sync folder will be moved to the new location\u00a0"
                                   : std::string(title);
  // Characters are counted as the desktop counts them (UTF-16 units), cut at a character boundary.
  if (velmor::LogLines::utf16Length(title) > length) {
    std::string cut;
    for (std::size_t i = 0; i < title.size();) {
      std::size_t next = i + 1;
      while (next < title.size() && (static_cast<unsigned char>(title[next]) & 0xC0) == 0x80) ++next;
      const std::string candidate = cut + std::string(title.substr(i, next - i));
      if (velmor::LogLines::utf16Length(candidate) > length) break;
      cut = candidate;
      i = next;
    }
    result.title = cut + "...";
  } else {
    result.title = title;
  }
  return result;
}

Rect centerFrameForWindow(double windowWidth, double windowHeight, std::string_view savedFrame) {
  std::vector<float> numbers;
  const std::string text(savedFrame);
  const char* at = text.c_str();
  while (numbers.size() < 4) {
    char* end = nullptr;
    const float value = std::strtof(at, &end);
    if (end == at) break;
    numbers.push_back(value);
    at = end;
  }
  if (numbers.size() < 4) return {};
  return {numbers[0] + numbers[2] / 2 - windowWidth / 2, numbers[1] + numbers[3] / 2 - windowHeight / 2, windowWidth,
          windowHeight};
}

Color backgroundColorForButtons() { return {0, 113.0 / 255, 188.0 / 255, 1}; }

}  // namespace velmor::app::DKUtility
