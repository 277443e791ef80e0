// Reads a short XML reply of the service's scripts into the attributes of its root `tree` and a list of
// entries (each `item` or `message1` element's attributes, each piece of text as {element: text}), and
// reports them to a delegate when `tree` or `notification` ends. The entry list is kept across replies
// until resetArray. A malformed reply reports what came before the error, then parseError. Bounded: a
// reply over kMaxBytes is refused unread, and reading stops with parseError past kMaxDepth levels. One
// thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

namespace velmor::app {

// One entry of the list while it is read: an element's attributes, or a piece of text as {element: text}.
// The texts live only as long as the call it is passed to.
class DunmeerEventsXMLEntry {
 public:
  // Each name and value in the element's order.
  void forEach(const std::function<void(std::string_view name, std::string_view value)>& visit) const;

 private:
  friend class DunmeerEventsXMLParser;
  const pugi::xml_node* element_ = nullptr;  // else the text below
  std::string_view name_, text_;
};

class DunmeerEventsXMLParserDelegate {
 public:
  using Attributes = std::map<std::string, std::string>;
  virtual ~DunmeerEventsXMLParserDelegate() = default;
  virtual void parsedData(const Attributes& /*data*/) {}
  virtual void parsedListingOutput(const std::vector<Attributes>& /*items*/) {}
  // In place of parsedListingOutput when the parser hands its entries over: the delegate may move them out;
  // the parser's list is emptied afterwards.
  virtual void takeListingOutput(std::vector<Attributes>& items) { parsedListingOutput(items); }
  // While the parser hands its entries over, each entry as it is read, for a delegate that makes its own of
  // it: true takes it (the parser keeps no copy, and the list takeListingOutput gets holds only the rest).
  virtual bool takeEntry(const DunmeerEventsXMLEntry& /*entry*/) { return false; }
  // The reply itself is passed for the delegate to judge; it is never to be traced (it may hold secrets).
  virtual void parseError(const std::string& /*error*/, std::string_view /*forData*/) {}
};

class DunmeerEventsXMLParser {
 public:
  using Attributes = DunmeerEventsXMLParserDelegate::Attributes;
  static constexpr std::size_t kMaxBytes = 64u << 20;
  static constexpr std::size_t kMaxDepth = 64;

  void setDelegate(std::weak_ptr<DunmeerEventsXMLParserDelegate> delegate) { delegate_ = std::move(delegate); }
  // Parses one reply at once, on the caller's thread.
  void parseXMLFile(std::string_view data);
  void setParseData(std::string_view data) { parseData_ = data; }
  const std::string& parseData() const { return parseData_; }
  void resetArray() { item_.clear(); }
  // Whether the entries go to takeListingOutput (and are not kept) rather than parsedListingOutput.
  void setHandsOverEntries(bool handOver) { handsOver_ = handOver; }

  const Attributes& myData() const { return myData_; }
  const std::vector<Attributes>& item() const { return item_; }

 private:
  void startElement(std::string_view name, const pugi::xml_node& element);
  void characters(const char* text);
  void endElement(std::string_view name);
  // Whether the delegate took the entry.
  bool handedOver(const DunmeerEventsXMLEntry& entry);

  std::weak_ptr<DunmeerEventsXMLParserDelegate> delegate_;
  std::string parseData_;
  Attributes myData_;
  std::vector<Attributes> item_;
  std::string currentElement_;
  bool handsOver_ = false;
};

}  // namespace velmor::app
