// The daemon's name for the search-line record: one class serves the daemon's rsync-type searches and the
// application's search of older accounts.
#pragma once

#include "common/foundation/SearchData.h"

namespace velmor {

using VelmorRestoreSearchData = SearchData;

}  // namespace velmor
