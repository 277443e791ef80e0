#include "platform/PropertyList.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/SecureFile.h"

namespace platform {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kReferenceEpoch = 978307200;

struct NodeFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeFree>;

PlistDate dateFromNode(plist_t node) {
  std::int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);
  using namespace std::chrono;
  const auto sinceUnix = seconds(std::int64_t{sec} + kReferenceEpoch) + microseconds(usec);
  return PlistDate{system_clock::time_point(duration_cast<system_clock::duration>(sinceUnix))};
}

plist_t nodeFromDate(const PlistDate& date) {
  using namespace std::chrono;
  const std::int64_t micros = duration_cast<microseconds>(date.time.time_since_epoch()).count() -
                              kReferenceEpoch * 1000000;
  std::int64_t sec = micros / 1000000;
  std::int64_t usec = micros % 1000000;
  if (usec < 0) {
    usec += 1000000;
    sec -= 1;
  }
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (sec < lo || sec > hi) {
    sec = sec < lo ? lo : hi;
    usec = 0;
  }
  return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(usec));
}

}  // namespace

PlistValue PropertyList::fromNode(plist_t node) {
  if (!node) return {};
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // libplist keeps signed integers in the same 64 bits.
      return PlistValue(static_cast<std::int64_t>(u));
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return PlistValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return PlistValue(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      PlistData data;
      if (p) data.bytes.assign(reinterpret_cast<const std::uint8_t*>(p),
                               reinterpret_cast<const std::uint8_t*>(p) + length);
      return PlistValue(std::move(data));
    }
    case PLIST_DATE:
      return PlistValue(dateFromNode(node));
    case PLIST_ARRAY: {
      PlistArray array;
      const std::uint32_t n = plist_array_get_size(node);
      array.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) array.push_back(fromNode(plist_array_get_item(node, i)));
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistDict dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
          std::free(key);
          break;
        }
        dict.insert_or_assign(key ? std::string(key) : std::string(), fromNode(value));
        std::free(key);
      }
      std::free(it);
      return PlistValue(std::move(dict));
    }
    default:
      return {};
  }
}

plist_t PropertyList::toNode(const PlistValue& value) {
  const auto& v = value.storage();
  if (auto* b = std::get_if<bool>(&v)) return plist_new_bool(*b ? 1 : 0);
  if (auto* i = std::get_if<std::int64_t>(&v)) return plist_new_uint(static_cast<std::uint64_t>(*i));
  if (auto* d = std::get_if<double>(&v)) return plist_new_real(*d);
  if (auto* s = std::get_if<std::string>(&v)) return plist_new_string(s->c_str());
  if (auto* data = std::get_if<PlistData>(&v))
    return plist_new_data(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
  if (auto* date = std::get_if<PlistDate>(&v)) return nodeFromDate(*date);
  if (auto* array = std::get_if<PlistArray>(&v)) {
    plist_t node = plist_new_array();
    for (const auto& item : *array)
      if (plist_t child = toNode(item)) plist_array_append_item(node, child);
    return node;
  }
  if (auto* dict = std::get_if<PlistDict>(&v)) {
    plist_t node = plist_new_dict();
    for (const auto& [key, item] : *dict)
      if (plist_t child = toNode(item)) plist_dict_set_item(node, key.c_str(), child);
    return node;
  }
  return nullptr;
}

std::optional<PlistValue> PropertyList::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  if (!raw) return std::nullopt;
  NodePtr node(raw);
  return fromNode(raw);
}

std::optional<PlistValue> PropertyList::readFile(const std::string& path) {
  const auto bytes = SecureFile::readAll(path);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

std::optional<PlistDict> PropertyList::readDictionary(const std::string& path) {
  auto value = readFile(path);
  if (!value || !value->isDict()) return std::nullopt;
  return std::move(*value->asDict());
}

std::string PropertyList::toXml(const PlistValue& value) {
  plist_t raw = toNode(value);
  if (!raw) return {};
  NodePtr node(raw);
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(raw, &xml, &length);
  if (!xml) return {};
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

bool PropertyList::writeFile(const std::string& path, const PlistValue& value, unsigned mode) {
  const std::string xml = toXml(value);
  if (xml.empty()) return false;
  return SecureFile::writeAtomically(path, xml, mode).ok();
}

}  // namespace platform
