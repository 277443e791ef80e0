// A path text as the continuous-protection filters walk it: the bytes (borrowed, not copied), their length
// and where the file type (the last component's text from its last ".") begins.
#pragma once

#include <string_view>

namespace velmor::daemon {

class FileRef {
 public:
  FileRef() = default;
  explicit FileRef(std::string_view text) { File(text); }

  // Keeps the text (the caller keeps it alive) and finds its type location.
  void File(std::string_view text);
  int length() const { return static_cast<int>(text_.size()); }
  std::string_view CString() const { return text_; }
  int FileTypeLocation() const { return typeLocation_; }
  bool isFile() const { return typeLocation_ != -1; }
  // Throws std::out_of_range past the end.
  char characterAtIndex(int index) const;

  // Scanning back from the last byte: the first "." met; -1 when a "/" comes first or the text is empty;
  // 0 when the scan reaches the first byte without either.
  static int LocateFileType(std::string_view text);
  // The position just after the last "/", 0 without one.
  static int LocateLastComponent(std::string_view text);

 private:
  std::string_view text_;
  int typeLocation_ = -1;
};

}  // namespace velmor::daemon
