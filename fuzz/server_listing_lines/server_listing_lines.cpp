// The listing an older restore asks the storage utility for, through the restore's reader of it: its lines
// turned into file sizes by path, with and without the restore's source folder cut from the paths below
// it. Checks what the restore's comparison relies on: every path is named, a cut path is the rest of a
// listed one and is never empty, and cutting loses no file that was not a copy of another's rest.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "daemon/legacy/ServerListingLines.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string source = in.ConsumeRandomLengthString(64);
  const std::string output = in.ConsumeRemainingBytesAsString();

  const std::map<std::string, std::string> whole = velmor::daemon::serverListingSizes(output, source, false);
  const std::map<std::string, std::string> cut = velmor::daemon::serverListingSizes(output, source, true);
  for (const auto& [path, size] : whole) check(!path.empty());
  for (const auto& [path, size] : cut) check(!path.empty());
  check(cut.size() <= whole.size());
  for (const auto& [path, size] : whole) {
    const bool below = !source.empty() && path.size() > source.size() && path.starts_with(source);
    check(cut.count(below ? path.substr(source.size()) : path) == 1);
  }
  // Without a source folder nothing is cut.
  check(velmor::daemon::serverListingSizes(output, "", true) == whole);
  return 0;
}
