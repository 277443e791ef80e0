// Reads one piece of XML text (a service's reply) into one dictionary of attribute name -> value per
// element that has attributes, in document order. Bounded: a text over the size limit or nested deeper than the depth limit,
// like one that is not well-formed, gives no elements. Not synchronised: one thread per object.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class DKXMLParserController {
 public:
  static constexpr std::size_t kMaxBytes = 1u << 20;
  static constexpr std::size_t kMaxDepth = 64;

  using Attributes = std::map<std::string, std::string>;

  DKXMLParserController() = default;
  explicit DKXMLParserController(std::string_view data);

  // The text parseXML reads.
  const std::string& xmlData() const { return data_; }
  void setXmlData(std::string_view data) { data_ = data; }

  // Parses the text; false (and no elements, no networks) when it is refused.
  bool parseXML();
  // The attributes of every element that has any; elements without attributes are left out.
  const std::vector<Attributes>& iTemArray() const { return items_; }
  // The first of them; empty when no element has attributes.
  Attributes firstWithAttributes() const;
  void resetItems() { items_.clear(); }
  // Network name -> address of every `ap` element whose `SSID` and `ip` texts are both given (each
  // percent-decoded; a text that is not valid percent encoding counts as not given).
  const std::map<std::string, std::string>& ssidIP() const { return ssidIP_; }

 private:
  std::string data_;
  std::vector<Attributes> items_;
  std::map<std::string, std::string> ssidIP_;
};

}  // namespace velmor
