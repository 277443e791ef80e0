// Small readings of the storage utility's texts shared by the remote controllers. Stateless.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app::UtilityOutput {

// The error text as traced: at most 2,000 bytes, never cutting a character.
inline constexpr std::size_t kTracedErrorBytes = 2000;
std::string traced(std::string_view text);

// The text split at line feeds (a last empty piece included, as the utility's lines are joined).
std::vector<std::string> lines(std::string_view text);

// Reads the spool files of a run's folder in their order, each removed once read, and hands each one's
// lines to take; stops before a file when goOn answers false. Nothing for an empty folder path.
void readSpoolFiles(const std::string& folder, const std::function<bool()>& goOn,
                    const std::function<void(const std::vector<std::string>& lines)>& take);

// Writes the line to the application's trace, flushed.
void trace(std::string_view line);

}  // namespace velmor::app::UtilityOutput
