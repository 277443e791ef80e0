#include "platform/PropertyList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/SecureFile.h"

namespace platform {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.

struct NodeFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeFree>;

PlistDate dateFromNode(plist_t node) {
  std::int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);
  using namespace std::chrono;
  const auto sinceUnix = seconds(std::int64_t{sec} + PlistDate::kReferenceEpoch) + microseconds(usec);
  return PlistDate{system_clock::time_point(duration_cast<system_clock::duration>(sinceUnix))};
}

plist_t nodeFromDate(const PlistDate& date) {
  using namespace std::chrono;
  const std::int64_t micros = duration_cast<microseconds>(date.time.time_since_epoch()).count() -
                              PlistDate::kReferenceEpoch * 1000000;
  // The whole second at or before the date: only XML is written and it keeps whole seconds. Handed a
  // fraction, the library would cut toward 2001 and move a date before 2001 up to a second later.
  std::int64_t sec = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
  sec = std::clamp<std::int64_t>(sec, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
  return plist_new_date(static_cast<std::int32_t>(sec), 0);
}

// The deepest nesting the readers accept; deeper values are neither converted nor written.
std::size_t maxDepth() { return PlistLimits{}.maxDepth; }

// nullopt when node holds containers nested deeper than maxDepth().
std::optional<PlistValue> fromNodeAt(plist_t node, std::size_t depth) {
  if (!node) return PlistValue();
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
      if (depth + 1 > maxDepth()) return std::nullopt;
      PlistArray array;
      const std::uint32_t n = plist_array_get_size(node);
      array.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = fromNodeAt(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      if (depth + 1 > maxDepth()) return std::nullopt;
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
        auto item = fromNodeAt(value, depth + 1);
        if (!item) {
          std::free(key);
          std::free(it);
          return std::nullopt;
        }
        dict.insert_or_assign(key ? std::string(key) : std::string(), std::move(*item));
        std::free(key);
      }
      std::free(it);
      return PlistValue(std::move(dict));
    }
    default:
      return PlistValue();
  }
}

std::string unwritableAt(const PlistValue& value, std::size_t depth) {
  if (const auto* s = value.asString())
    return s->find('\0') == std::string::npos ? std::string() : "a text holds U+0000";
  const auto* array = value.asArray();
  const auto* dict = value.asDict();
  if (!array && !dict) return {};
  if (depth + 1 > maxDepth()) return "nested deeper than " + std::to_string(maxDepth()) + " levels";
  if (array) {
    for (const auto& item : *array)
      if (auto why = unwritableAt(item, depth + 1); !why.empty()) return why;
    return {};
  }
  for (const auto& [key, item] : *dict) {
    if (key.find('\0') != std::string::npos) return "a key holds U+0000";
    if (auto why = unwritableAt(item, depth + 1); !why.empty()) return why;
  }
  return {};
}

// Reads the regular file behind fd into bytes, at most limit of them; the problem when it cannot.
PlistFile readBounded(int fd, std::size_t limit, std::string& bytes) {
  PlistFile result;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result.problem = PlistFile::Problem::Unreadable;
    result.detail = "not a regular file";
    return result;
  }
  const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    result.problem = PlistFile::Problem::Damaged;
    result.detail = tooLarge;
    return result;
  }
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.problem = PlistFile::Problem::Unreadable;
      result.detail = SecureFile::Status{errno}.message();
      return result;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) {
      result.problem = PlistFile::Problem::Damaged;
      result.detail = tooLarge;
      return result;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return result;
}

plist_t nodeOf(const PlistValue& value) {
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
      if (plist_t child = nodeOf(item)) plist_array_append_item(node, child);
    return node;
  }
  if (auto* dict = std::get_if<PlistDict>(&v)) {
    plist_t node = plist_new_dict();
    for (const auto& [key, item] : *dict)
      if (plist_t child = nodeOf(item)) plist_dict_set_item(node, key.c_str(), child);
    return node;
  }
  return nullptr;
}

}  // namespace

PlistValue PropertyList::fromNode(plist_t node) { return fromNodeAt(node, 0).value_or(PlistValue()); }

std::string PropertyList::unwritable(const PlistValue& value) { return unwritableAt(value, 0); }

plist_t PropertyList::toNode(const PlistValue& value) {
  if (!unwritable(value).empty()) return nullptr;
  return nodeOf(value);
}

std::optional<PlistValue> PropertyList::parse(std::string_view bytes) {
  return std::move(parsePropertyList(bytes).value);
}

PlistFile PropertyList::load(const std::string& path, const PlistLimits& limits) {
  PlistFile result;
  SecureFile::Status status;
  const SecureFile::Fd fd = SecureFile::openForReading(path, &status);
  if (!fd) {
    result.problem = status.error == ENOENT || status.error == ENOTDIR ? PlistFile::Problem::Missing
                                                                       : PlistFile::Problem::Unreadable;
    result.detail = status.message();
    return result;
  }
  std::string bytes;
  result = readBounded(fd.get(), limits.maxBytes, bytes);
  if (result.problem != PlistFile::Problem::None) return result;
  PlistParseResult parsed = parsePropertyList(bytes, limits);
  if (!parsed.value) {
    result.problem = PlistFile::Problem::Damaged;
    result.detail = std::move(parsed.damage);
    return result;
  }
  result.value = std::move(parsed.value);
  return result;
}

std::optional<PlistValue> PropertyList::readFile(const std::string& path) {
  PlistFile file = load(path);
  if (file.damaged())
    std::fprintf(stderr, "The property list %s is damaged (%s) and is ignored\n", path.c_str(), file.detail.c_str());
  return std::move(file.value);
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
  if (const std::string why = unwritable(value); !why.empty()) {
    std::fprintf(stderr, "Cannot write the property list %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  const std::string xml = toXml(value);
  if (xml.empty()) return false;
  return SecureFile::writeAtomically(path, xml, mode).ok();
}

}  // namespace platform
