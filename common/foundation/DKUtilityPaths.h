// Utility functions that find per-user files outside a file-path context.
// Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor::DKUtility {

// The last-login details file of a local user: the value of "LastUserLoginDetailsFilePath" formatted with
// the user name and standardized, inside that user's home folder from the password database. Empty for a
// user the system does not know.
std::string pathForApplicationFile(std::string_view profile);

}  // namespace velmor::DKUtility
