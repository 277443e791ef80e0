/*
 * Applies the loggers' text replacements, all ignoring case, to whole lines before they are
 * written.
 */
#include "common/apphelpers/AppLogRewrites.h"

#include <algorithm>
#include <cctype>

#include "common/apphelpers/DKLogger.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/logging/LogLines.h"

namespace velmor::app::AppLogRewrites {

std::string productWord(std::string line) { return LogLines::replaceIgnoringCase(line, "velmor", "dunmeer"); }

std::string userName(std::string line) {
  return LogLines::replaceIgnoringCase(line, DKLogger::mappedUserName(), DKLogger::actualUserName());
}

std::string line(std::string text) { return productWord(userName(std::move(text))); }

// Leaves out the product word step, so a "velmor" in the request text stays as it is.
std::string postRequest(std::string text) {
  std::string name = DKLocalizedString("ApplicationName");
  // The unsigned char parameter keeps tolower defined for bytes above 127.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return LogLines::replaceIgnoringCase(userName(std::move(text)), "::dunmeer", "::" + name);
}

}  // namespace velmor::app::AppLogRewrites
