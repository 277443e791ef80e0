// The restore-set and size-list files a console restore writes for itself: "<stem>-<unique>.plist" beside
// the shared file of the restore's kind in the account's folder of the profile's home, named in the request's
// "restoreSetPath" and "restoreSetSizePath". Only such files are read for the operation log and removed when
// the request is done with (refused, or its operation ended); any other path the request names, the shared
// files among them, is left alone. Reads and removals act as the profile's user. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class RestoreRequestFiles {
 public:
  // The file of a request beside the shared file of its kind.
  static std::string beside(const std::string& shared, const std::string& unique);
  // The request's own files among its "restoreSetPath" and "restoreSetSizePath", standardized.
  static std::vector<std::string> ownFiles(const CoreOperationRequest& request, const OperationProfile& profile);
  // The paths of the request's own restore set, in the set's order; nullopt without such a file.
  static std::optional<std::vector<std::string>> restoreSet(const CoreOperationRequest& request,
                                                            const OperationProfile& profile);
  // Removes the request's own files, as the profile's user.
  static void remove(const CoreOperationRequest& request);
};

}  // namespace velmor::daemon
