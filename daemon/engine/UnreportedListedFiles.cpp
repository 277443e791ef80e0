#include "daemon/engine/UnreportedListedFiles.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::string UnreportedListedFiles::keyOf(std::string_view name) {
  if (name.size() >= 2 && ((name.front() == '[' && name.back() == ']') ||
                           (name.front() == '"' && name.back() == '"')))
    name = name.substr(1, name.size() - 2);
  const std::size_t first = name.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  // A report of "Docs/x.txt" is the listed "/Docs//x.txt".
  return withSingleSlashes(std::string(name.substr(first)));
}

std::string UnreportedListedFiles::withSingleSlashes(std::string name) {
  name.erase(std::unique(name.begin(), name.end(), [](char a, char b) { return a == '/' && b == '/'; }),
             name.end());
  return name;
}

std::optional<std::string> UnreportedListedFiles::pathOfLine(std::string_view line, ListForm form) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (form == ListForm::records) {
    // Split from the right: the path may hold ":" and "$" itself.
    for (int field = 0; field < 5; ++field) {
      const std::size_t dollar = line.rfind('$');
      if (dollar == std::string_view::npos) return std::nullopt;
      line = line.substr(0, dollar);
    }
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    line = line.substr(0, colon);
  }
  if (keyOf(line).empty()) return std::nullopt;
  return std::string(line);
}

bool UnreportedListedFiles::forEach(const std::string& listPath, uid_t owner, ListForm form,
                                    const std::function<bool(const std::string& key)>& reported,
                                    const std::function<void(const std::string& path)>& unreported) {
  platform::SecureFile::Fd fd = platform::SecureFile::openForReading(listPath);
  if (!fd) return false;
  struct stat st {};
  // The list lies in a folder of the profile's user: another owner, a second name or another kind of file
  // means the user put something else there, whose lines must not come back in the user's logs.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != owner && st.st_uid != 0) || static_cast<std::uint64_t>(st.st_size) > kMaxListBytes)
    return false;
  const auto text = platform::SecureFile::readAll(fd.get(), kMaxListBytes);
  if (!text) return false;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (const auto path = pathOfLine(std::string_view(*text).substr(start, end - start), form);
        path && !reported(keyOf(*path)))
      unreported(*path);
    start = end + 1;
  }
  return true;
}

std::string UnreportedListedFiles::generalErrorWords(std::string_view errorText) {
  constexpr std::size_t kMaxWords = 200;
  constexpr std::string_view kTag = "vdzts error:";
  std::size_t start = 0;
  while (start < errorText.size()) {
    std::size_t end = errorText.find('\n', start);
    if (end == std::string_view::npos) end = errorText.size();
    std::string_view line = errorText.substr(start, end - start);
    start = end + 1;
    if (line.size() >= kTag.size() && line.substr(0, kTag.size()) == kTag) line.remove_prefix(kTag.size());
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    // A line that names a file speaks of that file alone; the sums name no cause.
    const std::size_t open = line.find_first_of("[\"");
    const bool namesFile = (open != std::string_view::npos && line.find(line[open] == '[' ? ']' : '"', open + 1) !=
                                                                  std::string_view::npos) ||
                           line.find("IOERROR") != std::string_view::npos ||
                           line.find("SFERROR") != std::string_view::npos ||
                           line.find("skipping non-regular") != std::string_view::npos;
    if (namesFile || line.find("could not be transferred") != std::string_view::npos ||
        line.find("not transferred") != std::string_view::npos)
      continue;
    std::string words(line.substr(0, kMaxWords));
    if (line.size() > kMaxWords) words += "...";
    return words;
  }
  return {};
}

std::string UnreportedListedFiles::failureReason(int exitStatus, std::string_view utilityWords) {
  if (!utilityWords.empty()) return "Reason : " + std::string(utilityWords);
  if (exitStatus != 0)
    return platform::format("Reason : The storage utility stopped with exit status %d before it reached the file",
                            static_cast<std::int64_t>(exitStatus));
  return "Reason : The storage utility ended without reporting the file";
}

}  // namespace velmor::daemon
