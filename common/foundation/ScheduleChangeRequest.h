// A desktop program's change of its own profile's schedule items, which the daemon makes in the shared
// archive for it: the client-link message "ScheduleChange", read and written here only, and the rule by
// which it changes the archive. It carries the profile's elements as the program read them ("expected")
// and as it wants them ("items"), each as the XML text of a property-list array, and for each wanted item
// how many of the other elements came before it in the program's edited archive ("places"). The daemon
// makes the change only while the archive still holds what the program read, so nothing the daemon or
// another program of the profile did meanwhile is undone, and only to that profile's schedule items: every
// other element stays as it is and in its order. Values; stateless helpers, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleArchive.h"
#include "platform/PlistValue.h"

namespace velmor {

struct ScheduleChangeRequest {
  static constexpr const char* kType = "ScheduleChange";
  // At most so many schedule items per profile, and so many bytes in each list's text.
  static constexpr std::size_t kMaxItems = 64;
  static constexpr std::size_t kMaxListBytes = 256 * 1024;

  std::int64_t requestId = 0;
  std::string profileName;
  platform::PlistArray expected;
  platform::PlistArray items;
  // For each item, the count of other elements before it.
  std::vector<std::size_t> places;

  // The entry is a schedule item of the profile (of this build's class or the older one).
  static bool isOfProfile(const ScheduleArchive::Entry& entry, std::string_view profile);
  // The profile's schedule items among the entries, as stored, in archive order.
  static platform::PlistArray elementsOf(const ScheduleArchive::Entries& entries, std::string_view profile);
  // The request of an edit: the profile's elements of the archive as read and as the edit left it.
  static ScheduleChangeRequest between(const ScheduleArchive::Entries& before, const ScheduleArchive::Entries& after,
                                       std::string profile, std::int64_t requestId);
  bool changesNothing() const { return expected == items; }

  nlohmann::json message() const;
  // The request in a message's data; nullopt, with the reason in why, for anything else (a member missing
  // or of the wrong kind, a list too long or not a property-list array).
  static std::optional<ScheduleChangeRequest> fromData(const nlohmann::json& data, std::string& why);

  enum class Applied { saved, changedMeanwhile, refused };
  // Makes the change in entries (the archive under its lock; the sender is already known to act for the
  // profile): changedMeanwhile when the profile's elements are no longer the expected ones; refused, with
  // why, when an item is no schedule item of the profile (its profileName, or the local user its owner
  // label names after ": ", is another) or there are too many. An older item keeps no password. On saved the archive holds the other
  // elements in their order with the profile's items among them at their places (at the end when fewer
  // elements are left than a place counts).
  Applied applyTo(ScheduleArchive::Entries& entries, std::string& why) const;
};

}  // namespace velmor
