#include "common/apphelpers/RemoteEntryRecord.h"

#include <algorithm>
#include <stdexcept>

namespace velmor::app {
namespace detail_remoteentry {

const std::array<std::string, RemoteEntryRecord::kFields> kNames = {
    "FileModificationDate", "FileName", "FileSize", "FileType", "InTrash", "RefId", "ThumbnailStatus", "VersionInfo"};

}  // namespace detail_remoteentry

const std::string& RemoteEntryRecord::nameOf(Field field) { return detail_remoteentry::kNames[index(field)]; }

std::optional<RemoteEntryRecord::Field> RemoteEntryRecord::fieldNamed(std::string_view name) {
  const auto& names = detail_remoteentry::kNames;
  const auto found = std::lower_bound(names.begin(), names.end(), name);
  if (found == names.end() || *found != name) return std::nullopt;
  return static_cast<Field>(found - names.begin());
}

RemoteEntryRecord::RemoteEntryRecord(const RemoteEntryRecord& other)
    : values_(other.values_ ? std::make_unique<Values>(*other.values_) : nullptr) {}

RemoteEntryRecord& RemoteEntryRecord::operator=(const RemoteEntryRecord& other) {
  if (this != &other) values_ = other.values_ ? std::make_unique<Values>(*other.values_) : nullptr;
  return *this;
}

RemoteEntryRecord::~RemoteEntryRecord() = default;

RemoteEntryRecord::Values& RemoteEntryRecord::values() {
  if (!values_) values_ = std::make_unique<Values>();
  return *values_;
}

std::string& RemoteEntryRecord::operator[](Field field) {
  Values& held = values();
  held.set |= static_cast<std::uint16_t>(1u << index(field));
  return held.fields[index(field)];
}

RemoteEntryRecord::RemoteEntryRecord(std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [name, value] : values) (*this)[name] = value;
}

std::pair<std::size_t, bool> RemoteEntryRecord::otherPlace(std::string_view name) const {
  if (!values_) return {0, false};
  const auto& others = values_->others;
  const auto found = std::lower_bound(others.begin(), others.end(), name,
                                      [](const auto& other, std::string_view key) { return other.first < key; });
  return {static_cast<std::size_t>(found - others.begin()), found != others.end() && found->first == name};
}

RemoteEntryRecord::iterator RemoteEntryRecord::find(std::string_view name) {
  if (const auto field = fieldNamed(name)) {
    if (!has(*field)) return end();
    // The others that sort before this field come first in the walk.
    const std::size_t before = otherPlace(name).first;
    return iterator(this, index(*field), before);
  }
  const auto [place, found] = otherPlace(name);
  if (!found) return end();
  // Past every set field that sorts before the name.
  std::size_t field = 0;
  while (field < kFields && detail_remoteentry::kNames[field] < name) ++field;
  iterator at(this, field, place);
  at.settle();
  return at;
}

RemoteEntryRecord::const_iterator RemoteEntryRecord::find(std::string_view name) const {
  return const_cast<RemoteEntryRecord*>(this)->find(name);
}

const std::string& RemoteEntryRecord::at(std::string_view name) const {
  return const_cast<RemoteEntryRecord*>(this)->at(name);
}

std::string& RemoteEntryRecord::at(std::string_view name) {
  if (const auto field = fieldNamed(name)) {
    if (has(*field)) return values_->fields[index(*field)];
  } else if (const auto [place, found] = otherPlace(name); found) {
    return values_->others[place].second;
  }
  throw std::out_of_range("no value named " + std::string(name));
}

std::string& RemoteEntryRecord::operator[](std::string_view name) {
  if (const auto field = fieldNamed(name)) return (*this)[*field];
  const auto [place, found] = otherPlace(name);
  auto& others = values().others;
  if (!found) others.emplace(others.begin() + static_cast<std::ptrdiff_t>(place), std::string(name), std::string());
  return others[place].second;
}

bool RemoteEntryRecord::emplace(std::string_view name, std::string value) {
  if (contains(name)) return false;
  (*this)[name] = std::move(value);
  return true;
}

std::size_t RemoteEntryRecord::erase(std::string_view name) {
  if (const auto field = fieldNamed(name)) {
    if (!has(*field)) return 0;
    values_->set &= static_cast<std::uint16_t>(~(1u << index(*field)));
    values_->fields[index(*field)].clear();
    return 1;
  }
  const auto [place, found] = otherPlace(name);
  if (!found) return 0;
  values_->others.erase(values_->others.begin() + static_cast<std::ptrdiff_t>(place));
  return 1;
}

std::size_t RemoteEntryRecord::size() const {
  if (!values_) return 0;
  std::size_t fields = 0;
  for (std::size_t field = 0; field < kFields; ++field) fields += (values_->set >> field) & 1u;
  return fields + values_->others.size();
}

void RemoteEntryRecord::clear() { values_.reset(); }

bool RemoteEntryRecord::operator==(const RemoteEntryRecord& other) const {
  // Absent fields hold empty texts (erase empties them), so the held values compare whole.
  if (empty() || other.empty()) return empty() && other.empty();
  return *values_ == *other.values_;
}

}  // namespace velmor::app
