#include "daemon/managers/RestoreSetEntry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "daemon/managers/FoundItemName.h"

namespace velmor::daemon {

namespace detail_restore_set_entry {

// A size as decimal text; anything else, and a negative size, counts as 0.
std::int64_t sizeOfText(std::string_view text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  return result.ec == std::errc() && value > 0 ? value : 0;
}

std::int64_t sizeOfNumber(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

void add(RestoreSetEntry::List& list, const std::string& name, bool isFolder, std::int64_t size,
         std::optional<std::string> version) {
  const auto path = FoundItemName::normalisedPath(name);
  if (!path) {
    list.refused.push_back(FoundItemName::refusedItemError(name, FoundItemName::kUnsafeNameReason));
    return;
  }
  list.entries.push_back(RestoreSetEntry{*path, isFolder, size, std::move(version)});
}

}  // namespace detail_restore_set_entry

RestoreSetEntry::List RestoreSetEntry::fromJson(const nlohmann::json& array) {
  using namespace detail_restore_set_entry;
  List list;
  if (!array.is_array()) return list;
  for (const nlohmann::json& item : array) {
    if (!item.is_object()) continue;
    const auto name = item.find("FileName");
    if (name == item.end() || !name->is_string()) continue;
    const auto type = item.find("FileType");
    const bool isFolder = type != item.end() && type->is_string() && type->get<std::string>() == "Folder";
    std::int64_t size = 0;
    if (const auto found = item.find("fileSize"); found != item.end()) {
      if (found->is_number_unsigned())
        size = sizeOfNumber(found->get<double>());
      else if (found->is_number_integer())
        size = std::max<std::int64_t>(found->get<std::int64_t>(), 0);
      else if (found->is_number())
        size = sizeOfNumber(found->get<double>());
      if (found->is_string()) size = sizeOfText(found->get<std::string>());
    }
    std::optional<std::string> version;
    if (const auto found = item.find("fileVersion"); found != item.end()) {
      if (found->is_string()) version = found->get<std::string>();
      if (found->is_number_integer()) version = std::to_string(found->get<std::int64_t>());
    }
    add(list, name->get<std::string>(), isFolder, size, std::move(version));
  }
  return list;
}

RestoreSetEntry::List RestoreSetEntry::fromPlist(const platform::PlistValue& array) {
  using namespace detail_restore_set_entry;
  List list;
  const platform::PlistArray* items = array.asArray();
  if (!items) return list;
  for (const platform::PlistValue& item : *items) {
    const platform::PlistValue* name = item.find("FileName");
    if (!name || !name->asString()) continue;
    const platform::PlistValue* type = item.find("FileType");
    const bool isFolder = type && type->asString() && *type->asString() == "Folder";
    std::int64_t size = 0;
    if (const platform::PlistValue* found = item.find("fileSize")) {
      if (found->isString())
        size = sizeOfText(*found->asString());
      else if (found->isInteger())
        size = std::max<std::int64_t>(found->intValue(), 0);
      else
        size = sizeOfNumber(found->doubleValue());
    }
    std::optional<std::string> version;
    if (const platform::PlistValue* found = item.find("fileVersion");
        found && (found->isString() || found->isInteger()))
      version = found->stringValue();
    add(list, *name->asString(), isFolder, size, std::move(version));
  }
  return list;
}

}  // namespace velmor::daemon
