// The checks every item a restore search finds passes before it may reach a restore list. The names come
// from the server (or from the index on a device), so they are outside input: a "." or ".." component could
// lead a restore outside its location, and NUL, LF or CR would cut or split a list line. Stateless; safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"

namespace velmor::daemon {

class FoundItemName {
 public:
  static constexpr std::string_view kUnsafeNameReason = "Reason: The name of this item is not a valid path.";
  static constexpr std::string_view kNoVersionNameReason =
      "Reason: The version of this item cannot be restored.";
  // How much of a refused name an error shows.
  static constexpr std::size_t kShownNameBytes = 512;

  // The path with one leading "/" and single "/" between components (a final "/" dropped). nullopt when it
  // holds NUL, LF or CR, has a "." or ".." component, or has no component at all.
  static std::optional<std::string> normalisedPath(std::string_view name);
  // One part of a stored copy's path as the index keeps it (machine folder, folder id, stored name): no
  // NUL, LF or CR and no "." or ".." component. Empty is allowed.
  static bool isSafePart(std::string_view part);

  // The error of one refused item: failure type 4, the reason, and the name escaped and cut short.
  static VelmorOperationErrorDataModel refusedItemError(std::string_view name, std::string_view reason);
};

}  // namespace velmor::daemon
