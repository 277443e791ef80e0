// Property-list bytes (XML or binary) through the reader, the lenient value reads and the XML writer.
// Round trip: what was read, written as XML and read again, is the same value. XML has no place for a
// date's fraction of a second, so dates are compared to the second; NaN equals NaN.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/PropertyList.h"

namespace {

using platform::PlistValue;

void check(bool condition) {
  if (!condition) std::abort();
}

// Every lenient read of every value; iterative, so a deep value is the reader's to survive, not ours.
void readEverything(const PlistValue& root) {
  std::vector<const PlistValue*> todo{&root};
  while (!todo.empty()) {
    const PlistValue* value = todo.back();
    todo.pop_back();
    (void)value->intValue();
    (void)value->doubleValue();
    (void)value->boolValue();
    (void)value->stringValue();
    if (const auto* array = value->asArray())
      for (const auto& item : *array) todo.push_back(&item);
    if (const auto* dict = value->asDict()) {
      for (const auto& [key, item] : *dict) {
        check(value->find(key) == &item);
        todo.push_back(&item);
      }
    }
  }
}

bool sameScalar(const PlistValue& a, const PlistValue& b) {
  if (a.isReal() && b.isReal()) {
    const double x = std::get<double>(a.storage());
    const double y = std::get<double>(b.storage());
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  if (a.isDate() && b.isDate()) {
    using namespace std::chrono;
    return floor<seconds>(a.asDate()->time) == floor<seconds>(b.asDate()->time);
  }
  return a == b;
}

// Null members are left out by the writer (a property list has no null), so they are skipped here.
std::vector<const PlistValue*> members(const platform::PlistArray& array) {
  std::vector<const PlistValue*> out;
  for (const auto& item : array)
    if (!item.isNull()) out.push_back(&item);
  return out;
}
std::vector<std::pair<const std::string*, const PlistValue*>> members(const platform::PlistDict& dict) {
  std::vector<std::pair<const std::string*, const PlistValue*>> out;
  for (const auto& [key, item] : dict)
    if (!item.isNull()) out.emplace_back(&key, &item);
  return out;
}

bool same(const PlistValue& left, const PlistValue& right) {
  std::vector<std::pair<const PlistValue*, const PlistValue*>> todo{{&left, &right}};
  while (!todo.empty()) {
    const auto [a, b] = todo.back();
    todo.pop_back();
    if (a->storage().index() != b->storage().index()) return false;
    if (a->isArray()) {
      const auto x = members(*a->asArray());
      const auto y = members(*b->asArray());
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) todo.emplace_back(x[i], y[i]);
    } else if (a->isDict()) {
      const auto x = members(*a->asDict());
      const auto y = members(*b->asDict());
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (*x[i].first != *y[i].first) return false;
        todo.emplace_back(x[i].second, y[i].second);
      }
    } else if (!sameScalar(*a, *b)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = platform::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  readEverything(*first);
  if (first->isNull()) return 0;

  const std::string xml = platform::PropertyList::toXml(*first);
  check(!xml.empty());
  const auto second = platform::PropertyList::parse(xml);
  check(second.has_value());
  check(same(*first, *second));
  return 0;
}
