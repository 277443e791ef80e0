#include "daemon/scheduler/FileRef.h"

#include <stdexcept>
#include <string>

namespace velmor::daemon {

void FileRef::File(std::string_view text) {
  text_ = text;
  typeLocation_ = LocateFileType(text);
}

char FileRef::characterAtIndex(int index) const {
  if (index < 0 || index >= length()) {
    throw std::out_of_range("Indexoutofbound at index ->" + std::to_string(index) + " for length ->" +
                            std::to_string(length()) + " ");
  }
  return text_[static_cast<size_t>(index)];
}

int FileRef::LocateFileType(std::string_view text) {
  if (text.empty()) return -1;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == '.') return static_cast<int>(i);
    if (text[i] == '/') return -1;
  }
  return 0;
}

int FileRef::LocateLastComponent(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? 0 : static_cast<int>(slash + 1);
}

}  // namespace velmor::daemon
