// What the two older restore runs share when they list an account's files on the server: the listing's
// lines read into file sizes by path, and a wait on the run's clock between tries.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/Clock.h"

namespace velmor::daemon {

// Each parsed line of the listing as path → size; with performRelative the source folder is cut from the
// front of the paths below it. Lines that do not parse, or name no path, are skipped.
std::map<std::string, std::string> serverListingSizes(const std::string& output, const std::string& sourceFolder,
                                                      bool performRelative);

// Waits on the run's clock, so that a test's clock moves the wait on.
void waitOnRunClock(platform::Clock& clock, std::chrono::seconds wait);

}  // namespace velmor::daemon
