// The daemon's XML attribute reader: parses one UTF-8 XML text and collects, in document order, the
// attributes of every element that has any, each as (name, value) pairs in the order written. Text that is
// not XML, or larger than kMaxBytes, gives no dictionaries. A record list without an enclosing element is
// read up to its first element's end at least, so readers that take the first dictionary get the first
// record. One object per text; not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor {

class DKXMLParserController {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // Console records are small; anything larger is refused unread.
  static constexpr std::size_t kMaxBytes = 1u << 20;
  // At most this many elements' attributes are kept.
  static constexpr std::size_t kMaxItems = 10000;

  explicit DKXMLParserController(std::string_view data) : data_(data) {}

  // Parses the text; afterwards iTemArray holds what was found.
  void parseXML();
  const std::vector<Attributes>& iTemArray() const { return items_; }

 private:
  std::string data_;
  std::vector<Attributes> items_;
};

}  // namespace velmor
