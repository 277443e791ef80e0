// Content the console hands over for an adopted computer through every reader of it: the compressed and
// text forms of backup sets, the exclusion values of settings records, settings and schedule items applied
// to a store that keeps nothing. Checks: a path that had a "/" comes out without backslashes; exclusion
// lines come out each after "\r\n" and never empty.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/remote/PulledContent.h"
#include "daemon/remote/PulledSettings.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using velmor::daemon::PulledSettings;

  if (const auto inflated = velmor::daemon::PulledContent::text(text)) {
    for (const auto& path : PulledSettings::pathsOfCompressedForm(*inflated))
      check(path.find('/') == std::string::npos || path.find('\\') == std::string::npos);
    for (const auto& path : PulledSettings::pathsOfTextForm(*inflated))
      check(path.find('/') == std::string::npos || path.find('\\') == std::string::npos);
  }
  if (const auto lines = PulledSettings::getContent(text)) {
    check(lines->empty() || lines->rfind("\r\n", 0) == 0);
    check(lines->find("\r\n\r\n") == std::string::npos);
    check(lines->size() < 2 || lines->compare(lines->size() - 2, 2, "\r\n") != 0);
  }
  (void)PulledSettings::getContentFullExclude(text);

  // No resource is loaded: no local file is read or written, only the record readers run.
  PulledSettings applier({}, velmor::daemon::OperationProfile{"fuzz", "/nonexistent-home", ::geteuid(), ::getegid()},
                         "acct");
  applier.settingsChanged(text);
  applier.schedulerChanged(text);
  return 0;
}
