// Small readings of the storage utility's texts shared by the remote controllers. Stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::app::UtilityOutput {

// The error text as traced: at most 2,000 bytes, never cutting a character.
inline constexpr std::size_t kTracedErrorBytes = 2000;
std::string traced(std::string_view text);

// The text split at line feeds (a last empty piece included, as the utility's lines are joined).
std::vector<std::string> lines(std::string_view text);

// Writes the line to the application's trace, flushed.
void trace(std::string_view line);

}  // namespace velmor::app::UtilityOutput
