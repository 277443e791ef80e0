/*
 * Reads the supply folders afresh on each call and turns their one-line attribute files into
 * dictionaries. An attribute that cannot be read leaves its key out instead of failing the whole
 * call.
 */
#include "platform/PowerSources.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// The first line of a small attribute file, without its line end; empty when unreadable.
std::string attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

PowerSources::PowerSources(std::string root) : root_(std::move(root)) {}

std::vector<PlistDict> PowerSources::powerSources() const {
  std::vector<std::filesystem::path> supplies;
  std::error_code error;
  // With the error code given, a missing root yields an empty loop and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(root_, error))
    supplies.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the batteries in the same order between calls.
  std::sort(supplies.begin(), supplies.end());
  std::vector<PlistDict> batteries;
  for (const auto& supply : supplies) {
    if (attribute(supply, "type") != "Battery" || attribute(supply, "scope") == "Device") continue;
    PlistDict description;
    const std::string capacity = attribute(supply, "capacity");
    if (!capacity.empty()) {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(capacity.c_str(), &end, 10);
      // The whole text must be a number: "87" gives 87, while "87%" stops at the sign and leaves
      // the key out.
      if (errno == 0 && end && *end == '\0')
        description["Current Capacity"] = static_cast<std::int64_t>(value);
    }
    if (attribute(supply, "status") == "Full") description["Is Charged"] = true;
    batteries.push_back(std::move(description));
  }
  return batteries;
}

}  // namespace platform
