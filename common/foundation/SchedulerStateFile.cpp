#include "common/foundation/SchedulerStateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "common/foundation/ScheduleArchive.h"
#include "platform/PropertyList.h"
#include "platform/UniqueFd.h"

namespace velmor {
namespace {

// The longest bare mark an earlier build wrote, with room for a line end.
constexpr std::size_t kBareMarkBytes = 16;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string bareMark(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  char buffer[kBareMarkBytes + 1];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) > kBareMarkBytes) return {};
  return trimmed(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::string SchedulerStateFile::read(const std::string& path) {
  if (path.empty()) return "0";
  const platform::PlistFile file = platform::PropertyList::load(path);
  std::string mark;
  if (file.value) {
    if (const auto* found = file.value->find(kKey); found && found->isString()) mark = found->stringValue();
  } else if (file.damaged()) {
    mark = bareMark(path);
  }
  return mark.empty() ? "0" : mark;
}

void SchedulerStateFile::follow(const std::string& path, const std::string& archivePath) {
  const auto entries = ScheduleArchive::read(archivePath);
  const auto items = entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
  const bool waits = std::any_of(items.begin(), items.end(), [](const VelmorScheduleItem& item) {
    return item.frequency() == VelmorScheduleItem::kImmediate && item.status() == VelmorScheduleItem::kScheduled;
  });
  const std::string mark = read(path);
  if (waits && mark == "0") write(path, "2");
  if (!waits && mark == "2") write(path, "0");
}

bool SchedulerStateFile::write(const std::string& path, std::string_view mark) {
  if (path.empty()) return false;
  return platform::PropertyList::writeFile(path, platform::PlistValue(platform::PlistDict{{kKey, std::string(mark)}}),
                                           0644);
}

}  // namespace velmor
