/*
 * Builds, serialises, parses and applies one profile's edit of the shared schedule archive. The
 * editing side calls between() with the entries before and after the edit and turns the request
 * into JSON with message(). The receiving side rebuilds it with fromData() and runs applyTo() on
 * the entries it holds. Both ends pick a profile's elements with isOfProfile(), so the "expected"
 * list and the counts in "places" mean the same on each side. Parsing and refusal put their reason
 * into the caller's why string, while changedMeanwhile leaves it untouched.
 */
#include "common/foundation/ScheduleChangeRequest.h"

#include <algorithm>
#include <utility>

#include "common/foundation/DKScheduleItem.h"
#include "platform/PropertyList.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

// An owner label names no local user ("account") or this one ("account: profile").
bool labelNamesProfile(const std::string& label, std::string_view profile) {
  // All text after the first ": " is compared: "acct: ann" names "ann", but "acct: x: ann" names
  // "x: ann". A label without the separator passes for any profile.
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
  // The size is checked before parsing, so an oversized text never reaches the property-list
  // parser.
  if (text.size() > ScheduleChangeRequest::kMaxListBytes) {
    why = std::string("\"") + key + "\" is too long";
    return std::nullopt;
  }
  auto value = platform::PropertyList::parse(text);
  if (!value || !value->isArray()) {
    why = std::string("\"") + key + "\" is no property-list array";
    return std::nullopt;
  }
  // The array is moved out of the local parsed value instead of being copied.
  return std::move(*value->asArray());
}

}  // namespace

bool ScheduleChangeRequest::isOfProfile(const ScheduleArchive::Entry& entry, std::string_view profile) {
  // A decoded item decides alone; the older class is tried only when there is none. An entry that
  // neither can read belongs to no profile, so it counts among the others and is kept.
  if (entry.item) return entry.item->profileName() == profile;
  const auto older = DKScheduleItem::fromArchive(entry.raw);
  return older && older->profileName == profile;
}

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
  // Counts the other profiles' entries seen so far. With "after" as [A, mine1, B, C, mine2] the
  // places become 1 and 3.
  std::size_t others = 0;
  for (const auto& entry : after) {
    if (!isOfProfile(entry, profile)) {
      ++others;
      continue;
    }
    request.items.push_back(ScheduleArchive::element(entry));
    request.places.push_back(others);
  }
  // The name is moved only here, because the loop above still compares against it.
  request.profileName = std::move(profile);
  return request;
}

Json ScheduleChangeRequest::message() const {
  // The two lists travel as XML text inside the JSON, while the places stay a plain number array,
  // which fromData() expects to be unsigned.
  return Json{{"type", kType},
              {"data", Json{{"requestId", requestId},
                            {"profileName", profileName},
                            {"expected", listText(expected)},
                            {"items", listText(items)},
                            {"places", places}}}};
}

std::optional<ScheduleChangeRequest> ScheduleChangeRequest::fromData(const Json& data, std::string& why) {
  if (!data.is_object()) {
    why = "no dictionary";
    return std::nullopt;
  }
  ScheduleChangeRequest request;
  const auto id = data.find("requestId");
  // An unsigned id too large for 64 signed bits turns negative in the conversion, so the same test
  // refuses it.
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
  // The places must match the items in number, so this limit bounds both lists.
  if (items->size() > kMaxItems) {
    why = "more than " + std::to_string(kMaxItems) + " items";
    return std::nullopt;
  }
  const auto places = data.find("places");
  if (places == data.end() || !places->is_array() || places->size() != items->size()) {
    why = "no place for each item";
    return std::nullopt;
  }
  for (const Json& place : *places) {
    // A negative or fractional number fails this test. The order and size of the places are not
    // checked, since applyTo() copes with both.
    if (!place.is_number_unsigned()) {
      why = "a place that is no count";
      return std::nullopt;
    }
    request.places.push_back(place.get<std::size_t>());
  }
  request.expected = std::move(*expected);
  request.items = std::move(*items);
  return request;
}

// All checks work on copies. The entries are first moved from after every wanted item has passed,
// so refused and changedMeanwhile leave the archive as it was.
ScheduleChangeRequest::Applied ScheduleChangeRequest::applyTo(ScheduleArchive::Entries& entries,
                                                              std::string& why) const {
  // Both lists pass through the one XML form, so an unchanged archive always compares equal.
  if (listText(elementsOf(entries, profileName)) != listText(expected)) return Applied::changedMeanwhile;
  // Checked here as well, because a request made by between() has not gone through the limits of
  // fromData().
  if (items.size() > kMaxItems) {
    why = "A user may keep at most " + std::to_string(kMaxItems) + " scheduled jobs.";
    return Applied::refused;
  }
  ScheduleArchive::Entries wanted;
  for (const platform::PlistValue& element : items) {
    ScheduleArchive::Entry entry{element, VelmorScheduleItem::fromArchive(element)};
    // The older reading is tried only when the current class does not fit, so at most one of the
    // two is set.
    const auto older = entry.item ? std::nullopt : DKScheduleItem::fromArchive(element);
    if (!entry.item && !older) {
      why = "The change holds something that is no scheduled job.";
      return Applied::refused;
    }
    const std::string& label = entry.item ? entry.item->username() : older->username;
    // Two separate claims must agree: the item's profile name and the user named in its owner
    // label. An item under this profile name whose label names someone else is refused too.
    if (!isOfProfile(entry, profileName) || !labelNamesProfile(label, profileName)) {
      why = "A scheduled job of another user of this computer cannot be changed.";
      return Applied::refused;
    }
    // An older item is kept as it is, but for the password, which the shared file never holds.
    if (older) entry.raw = platform::PlistValue(DKScheduleItem::carried(*element.asDict()));
    wanted.push_back(std::move(entry));
  }
  // Nothing can be refused from here on, so the entries may be taken apart.
  ScheduleArchive::Entries others;
  for (auto& entry : entries)
    if (!isOfProfile(entry, profileName)) others.push_back(std::move(entry));
  ScheduleArchive::Entries changed;
  changed.reserve(others.size() + wanted.size());
  std::size_t next = 0;
  // Merges the two lists. With others [A, B, C] and places [1, 3] the result is A, item 0, B, C,
  // item 1. A place lower than the others already written adds none, so its item simply follows
  // the one before.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // An item without a place goes behind all others, and the std::min below cuts a place of 9 to
    // 3 when only three others are left.
    const std::size_t place = i < places.size() ? places[i] : others.size();
    for (; next < std::min(place, others.size()); ++next) changed.push_back(std::move(others[next]));
    changed.push_back(std::move(wanted[i]));
  }
  // The others behind the last wanted item still have to be carried over, as entries is replaced
  // as a whole.
  for (; next < others.size(); ++next) changed.push_back(std::move(others[next]));
  entries = std::move(changed);
  return Applied::saved;
}

}  // namespace velmor
