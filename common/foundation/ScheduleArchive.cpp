#include "common/foundation/ScheduleArchive.h"

#include "platform/KeyedArchiver.h"

namespace velmor {

ScheduleArchive::Entry ScheduleArchive::Entry::of(const VelmorScheduleItem& item) {
  Entry entry;
  entry.raw = platform::PlistValue(item.toArchive());
  entry.item = item;
  return entry;
}

ScheduleArchive::Entries ScheduleArchive::decode(const platform::PlistArray& array) {
  Entries entries;
  entries.reserve(array.size());
  for (const platform::PlistValue& element : array)
    entries.push_back(Entry{element, VelmorScheduleItem::fromArchive(element)});
  return entries;
}

platform::PlistValue ScheduleArchive::element(const Entry& entry) {
  if (!entry.item) return entry.raw;
  const platform::PlistDict* previous = entry.raw.asDict();
  return platform::PlistValue(entry.item->toArchive(previous ? *previous : platform::PlistDict{}));
}

platform::PlistArray ScheduleArchive::encode(const Entries& entries) {
  platform::PlistArray array;
  array.reserve(entries.size());
  for (const Entry& entry : entries) array.push_back(element(entry));
  return array;
}

std::optional<ScheduleArchive::Entries> ScheduleArchive::read(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto array = platform::KeyedArchiver::readArray(path, kRootKey);
  if (!array) return std::nullopt;
  return decode(*array);
}

std::vector<VelmorScheduleItem> ScheduleArchive::items(const Entries& entries) {
  std::vector<VelmorScheduleItem> out;
  for (const Entry& entry : entries)
    if (entry.item) out.push_back(*entry.item);
  return out;
}

bool ScheduleArchive::claim(const std::string& path) {
  // Every program reads the archive: a password an older writer left in an element goes first.
  return platform::KeyedArchiver::claim(path, [](platform::PlistDict& root) {
    const auto found = root.find(kRootKey);
    auto* elements = found == root.end() ? nullptr : found->second.asArray();
    if (!elements) return;
    for (platform::PlistValue& element : *elements)
      if (auto* fields = element.asDict(); fields && fields->count("password")) (*fields)["password"] = "";
  });
}

bool ScheduleArchive::waitForLock(const std::string& path, std::chrono::milliseconds timeout) {
  return platform::KeyedArchiver::waitForLock(path, timeout);
}

bool ScheduleArchive::update(const std::string& path, const std::function<void(Entries&)>& change) {
  if (path.empty()) return false;
  return platform::KeyedArchiver::update(path, kRootKey, [&](platform::PlistArray& array) {
    Entries entries = decode(array);
    change(entries);
    array = encode(entries);
  });
}

bool ScheduleArchive::updateWithin(const std::string& path, const std::function<bool(Entries&)>& change,
                                   std::chrono::milliseconds lockTimeout, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (path.empty()) return false;
  return platform::KeyedArchiver::updateWithin(
      path, kRootKey,
      [&](platform::PlistArray& array) {
        Entries entries = decode(array);
        if (!change(entries)) return false;
        array = encode(entries);
        return true;
      },
      lockTimeout, timedOut);
}

bool ScheduleArchive::write(const std::string& path, const Entries& entries) {
  if (path.empty()) return false;
  return platform::KeyedArchiver::write(path, kRootKey, encode(entries));
}

std::optional<std::size_t> ScheduleArchive::find(const Entries& entries, const VelmorScheduleItem& item) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].item && entries[i].item->sameArchivedFields(item)) return i;
  return std::nullopt;
}

}  // namespace velmor
