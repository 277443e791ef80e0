#include "platform/LoginItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <memory>

#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace login_items_detail {

// An autostart entry is a few lines; a larger file is not one.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

struct EntryFacts {
  std::string name;
  bool hidden = false;
};

std::optional<std::string> readEntry(int folderFd, const std::string& fileName) {
  // A link is read through, as the session's autostart reads it; it is the person's own folder.
  const UniqueFd fd(::openat(folderFd, fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxEntryBytes)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxEntryBytes) return std::nullopt;
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The Name= and Hidden= of the [Desktop Entry] group (other groups, comments and localised names aside).
EntryFacts entryFacts(const std::string& text) {
  EntryFacts facts;
  bool inEntry = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, equals));
    const std::string value = trimmed(std::string_view(line).substr(equals + 1));
    if (key == "Name") facts.name = value;
    if (key == "Hidden") facts.hidden = value == "true";
  }
  return facts;
}

// A program path as one Exec= argument: quoted, with the characters the entry format escapes.
std::string execArgument(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool writeEntry(const std::string& fileName, const std::string& name, const std::string& program, bool hidden) {
  if (fileName.empty() || fileName.find('/') != std::string::npos || !fileName.ends_with(".desktop")) return false;
  // Line breaks would start keys of their own.
  for (const std::string* text : {&name, &program})
    if (text->empty() || text->find_first_of("\r\n") != std::string::npos) return false;
  const std::string folderPath = LoginItems::folder();
  std::error_code ignored;
  if (std::filesystem::create_directories(folderPath, ignored))
    std::filesystem::permissions(folderPath, std::filesystem::perms::owner_all, ignored);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + execArgument(program) +
                     "\nTryExec=" + program + "\nTerminal=false\nNoDisplay=true\n";
  text += hidden ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n";
  return SecureFile::writeAtomically(Paths::join(folderPath, fileName), text, 0644).ok();
}

}  // namespace login_items_detail

std::string LoginItems::folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value.
  if (config && config[0] == '/') return Paths::join(config, "autostart");
  // The base directory rules build on $HOME; the password database answers when it is unset.
  const char* home = std::getenv("HOME");
  return Paths::join(home && home[0] == '/' ? std::string(home) : Paths::homeDirectory(),
                     ".config/autostart");
}

std::optional<std::string> LoginItems::firstNamed(const std::vector<std::string>& names) {
  using namespace login_items_detail;
  const UniqueFd folderFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) return std::nullopt;
  const int listFd = ::dup(folderFd.get());
  if (listFd < 0) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), ::closedir);
  if (!list) {
    ::close(listFd);
    return std::nullopt;
  }
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(list.get())) {
    const std::string name = entry->d_name;
    if (name.size() > 8 && name.ends_with(".desktop")) entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& fileName : entries) {
    const auto text = readEntry(folderFd.get(), fileName);
    if (!text) continue;
    const auto facts = entryFacts(*text);
    if (facts.hidden || facts.name.empty()) continue;
    if (std::find(names.begin(), names.end(), facts.name) != names.end()) return fileName;
  }
  return std::nullopt;
}

bool LoginItems::remove(const std::string& fileName) {
  if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
    return false;
  const UniqueFd folderFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // unlinkat removes the name itself, a link included, never what it points to.
  return folderFd && ::unlinkat(folderFd.get(), fileName.c_str(), 0) == 0;
}

bool LoginItems::add(const std::string& fileName, const std::string& name, const std::string& program) {
  return login_items_detail::writeEntry(fileName, name, program, false);
}

bool LoginItems::hide(const std::string& fileName, const std::string& name, const std::string& program) {
  return login_items_detail::writeEntry(fileName, name, program, true);
}

bool LoginItems::removeFirstNamed(const std::vector<std::string>& names) {
  const auto item = firstNamed(names);
  return item && remove(*item);
}

}  // namespace platform
