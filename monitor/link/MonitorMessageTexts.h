// The monitor's message-id texts: turns a daemon text made of ids ("T1001", "N1025||3||/home/ann"), one per
// line, into the person's text from the table "MonitorMessages". A line "id||a||b" takes the text of the key
// "id-2" formatted with a and b; a line "text::ref" keeps a sync-folder suffix. A text that holds an unknown
// id comes back unchanged. The table is read on each call. Stateless apart from its sources; main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class MonitorMessageTexts {
 public:
  struct Sources {
    // The id table; the bundle's "MonitorMessages.plist" when empty.
    std::function<std::optional<platform::PlistDict>()> table;
    // The signed-in account's entry of the sync-folder reference file; empty when there is none.
    std::function<std::string()> syncFolderEntry;
  };

  explicit MonitorMessageTexts(Sources sources = {});

  std::string GetMessageforID(std::string_view argument) const;

  // The bundle's table.
  static std::optional<platform::PlistDict> bundleTable();

 private:
  Sources sources_;
};

}  // namespace velmor::monitor
