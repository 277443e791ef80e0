// The rewrites the application's loggers apply to a line: the older-product user name (none in this
// program, so nothing changes) and the product word. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor::app::AppLogRewrites {

// Every "velmor", in any case, becomes "dunmeer": the log readers and the dashboard expect that word.
std::string productWord(std::string line);
// The user-name step: mappedUserName becomes actualUserName (both empty in the application).
std::string userName(std::string line);
// The user name, then the product word.
std::string line(std::string text);
// The user name, then "::dunmeer" (any case) as "::" and the lower-cased application name.
std::string postRequest(std::string text);

}  // namespace velmor::app::AppLogRewrites
