// The receiving side of the storage utility's output-line parser: a record that is emptied before each line
// and then given the line's fields one name-value pair at a time. The caller owns the record; the parser
// never keeps it. Implementations need not be thread-safe: one record per reader.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

class DataHandler {
 public:
  virtual ~DataHandler() = default;
  // Forgets every field of the previous line.
  virtual void ClearData() {}
  // One field: its value and its name.
  virtual void Data(std::string_view value, std::string_view forKey) = 0;
};

}  // namespace velmor
