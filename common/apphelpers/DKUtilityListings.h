// The application's readers of the listing replies of older accounts and the per-user switches of the
// restore views. The path pieces and the process-wide lists of the older readers are the daemon's and are
// named here with using-declarations. Safe from any thread (the formatters are shared under a lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/RemoteEntryRecord.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilityListings.h"
#include "platform/PlistValue.h"

namespace velmor::app::DKUtility {

using RemoteEntry = RemoteEntryRecord;

using velmor::DKUtility::isRemoteDirectory;
using velmor::DKUtility::moveSnapshotFoldersToTop;
using velmor::DKUtility::parentFolderAndFilePath;
using velmor::DKUtility::remoteFileSize;
using velmor::DKUtility::setRemoteDirectoryState;
using velmor::DKUtility::setRemoteSize;
using velmor::DKUtility::snapshotVersion;
using velmor::DKUtility::sortMacFoldersInSnapshots;

// A date text read with a Unicode pattern in Pacific time (daylight saving included); one formatter per
// pattern for the life of the process. nullopt when the whole text does not read.
std::optional<velmor::DKUtility::TimePoint> pacificDate(std::string_view text, std::string_view pattern);
// A Pacific date text read with pattern, written "yyyy/MM/dd HH:mm:ss" in the format zone; nullopt when the
// whole text does not read. Listings convert one date per item, so the fixed forms of the service's replies
// are read and written without a formatter.
std::optional<std::string> localListingDate(std::string_view text, std::string_view pattern);
// The same in place: text becomes the local date, or stays as it is (false) when it does not read.
bool toLocalListingDate(std::string& text, std::string_view pattern);

// The records of a listing reply ("||"-separated; after "//" four "|" fields: name, size, date, mode), as
// entries "FileName", "FileSize", "FileModificationDate" (local "yyyy/MM/dd HH:mm:ss") and "FileType"
// ("D" for a mode beginning "4"). Malformed records, the service's own files and, while hidden items are
// off in the application settings, names beginning "." are left out.
std::vector<RemoteEntry> parseOutput(std::string_view reply);

// The whole "ApplicationPreferenceFile" dictionary when it has an entry for the user without
// "RsyncSettingsRetrieved"; nullopt otherwise.
std::optional<platform::PlistDict> GetUserDefaultsForRsyncUser(std::string_view user);
// The user's "ShowSnapshotsKey " (trailing blank) in the "snapShotStatusDetails" list, replaced whole.
bool SetSnapShotStatusTo(bool flag, std::string_view forUser);
bool FetchSnapshotStatusForUser(std::string_view user);

}  // namespace velmor::app::DKUtility
