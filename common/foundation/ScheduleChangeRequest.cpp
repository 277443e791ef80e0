#include "common/foundation/ScheduleChangeRequest.h"

#include <utility>

#include "platform/PropertyList.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

bool isOfProfile(const ScheduleArchive::Entry& entry, std::string_view profile) {
  return entry.item && entry.item->profileName() == profile;
}

// An owner label names no local user ("account") or this one ("account: profile").
bool labelNamesProfile(const VelmorScheduleItem& item, std::string_view profile) {
  const std::string& label = item.username();
  const auto cut = label.find(": ");
  return cut == std::string::npos || std::string_view(label).substr(cut + 2) == profile;
}

std::string listText(const platform::PlistArray& list) { return platform::PropertyList::toXml(platform::PlistValue(list)); }

std::optional<platform::PlistArray> listOf(const Json& data, const char* key, std::string& why) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) {
    why = std::string("no text \"") + key + "\"";
    return std::nullopt;
  }
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > ScheduleChangeRequest::kMaxListBytes) {
    why = std::string("\"") + key + "\" is too long";
    return std::nullopt;
  }
  auto value = platform::PropertyList::parse(text);
  if (!value || !value->isArray()) {
    why = std::string("\"") + key + "\" is no property-list array";
    return std::nullopt;
  }
  return std::move(*value->asArray());
}

}  // namespace

platform::PlistArray ScheduleChangeRequest::elementsOf(const ScheduleArchive::Entries& entries,
                                                       std::string_view profile) {
  platform::PlistArray elements;
  for (const auto& entry : entries)
    if (isOfProfile(entry, profile)) elements.push_back(ScheduleArchive::element(entry));
  return elements;
}

ScheduleChangeRequest ScheduleChangeRequest::between(const ScheduleArchive::Entries& before,
                                                     const ScheduleArchive::Entries& after, std::string profile,
                                                     std::int64_t requestId) {
  ScheduleChangeRequest request;
  request.requestId = requestId;
  request.expected = elementsOf(before, profile);
  request.items = elementsOf(after, profile);
  request.profileName = std::move(profile);
  return request;
}

Json ScheduleChangeRequest::message() const {
  return Json{{"type", kType},
              {"data", Json{{"requestId", requestId},
                            {"profileName", profileName},
                            {"expected", listText(expected)},
                            {"items", listText(items)}}}};
}

std::optional<ScheduleChangeRequest> ScheduleChangeRequest::fromData(const Json& data, std::string& why) {
  if (!data.is_object()) {
    why = "no dictionary";
    return std::nullopt;
  }
  ScheduleChangeRequest request;
  const auto id = data.find("requestId");
  if (id == data.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) {
    why = "no request id";
    return std::nullopt;
  }
  request.requestId = id->get<std::int64_t>();
  const auto profile = data.find("profileName");
  if (profile == data.end() || !profile->is_string() || profile->get_ref<const std::string&>().empty()) {
    why = "no profile name";
    return std::nullopt;
  }
  request.profileName = profile->get<std::string>();
  auto expected = listOf(data, "expected", why);
  if (!expected) return std::nullopt;
  auto items = listOf(data, "items", why);
  if (!items) return std::nullopt;
  if (items->size() > kMaxItems) {
    why = "more than " + std::to_string(kMaxItems) + " items";
    return std::nullopt;
  }
  request.expected = std::move(*expected);
  request.items = std::move(*items);
  return request;
}

ScheduleChangeRequest::Applied ScheduleChangeRequest::applyTo(ScheduleArchive::Entries& entries,
                                                              std::string& why) const {
  // Both lists pass through the one XML form, so an unchanged archive always compares equal.
  if (listText(elementsOf(entries, profileName)) != listText(expected)) return Applied::changedMeanwhile;
  if (items.size() > kMaxItems) {
    why = "A user may keep at most " + std::to_string(kMaxItems) + " scheduled jobs.";
    return Applied::refused;
  }
  ScheduleArchive::Entries wanted;
  for (const platform::PlistValue& element : items) {
    auto item = VelmorScheduleItem::fromArchive(element);
    if (!item) {
      why = "The change holds something that is no scheduled job.";
      return Applied::refused;
    }
    if (item->profileName() != profileName || !labelNamesProfile(*item, profileName)) {
      why = "A scheduled job of another user of this computer cannot be changed.";
      return Applied::refused;
    }
    wanted.push_back(ScheduleArchive::Entry{element, std::move(item)});
  }
  ScheduleArchive::Entries changed;
  changed.reserve(entries.size() + wanted.size());
  std::size_t next = 0;
  for (auto& entry : entries) {
    if (!isOfProfile(entry, profileName))
      changed.push_back(std::move(entry));
    else if (next < wanted.size())
      changed.push_back(std::move(wanted[next++]));
  }
  for (; next < wanted.size(); ++next) changed.push_back(std::move(wanted[next]));
  entries = std::move(changed);
  return Applied::saved;
}

}  // namespace velmor
