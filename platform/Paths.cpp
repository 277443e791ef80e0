/*
 * Works on paths as text, so symbolic links are not followed and relative paths are not tied to a
 * working directory. normalize() is the core: standardize() expands a leading "~" and then calls
 * it, and isInside() compares two normalized paths. Home folders and ids come from the password
 * database through withPasswd(), whose callers copy what they need inside the callback.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Bundle.h"

namespace platform {

namespace {

// Looks up a password entry by name (or by uid when name is null) and hands it to use.
template <typename Use>
bool withPasswd(const std::string* name, uid_t uid, Use use) {
  // sysconf() gives -1 when the system names no size; 4096 is then only a first try.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = name ? ::getpwnam_r(name->c_str(), &pw, buf.data(), buf.size(), &found)
                        : ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. It doubles until it holds at least 1 MiB, from 4096
    // after eight rounds; a further ERANGE counts as not found.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return false;
    // The strings in the entry point into buf, which dies on return, so use must copy them.
    use(*found);
    return true;
  }
}

// Matters for relative paths only: "a/../b" stays as it is with keepRelative and becomes "b" with
// resolveAll.
enum class Dots { keepRelative, resolveAll };

// An absolute path without empty, "." or ".." components and without a trailing "/": normalizing leaves it
// as it is.
bool isNormalAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (std::size_t i = 1; i < path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

// Drops empty and "." components and resolves ".." lexically: always in absolute paths; in relative ones
// only with Dots::resolveAll, and then a ".." that would climb above the start is kept.
std::string normalize(std::string_view path, Dots dots) {
  if (path.empty()) return {};
  if (isNormalAbsolute(path)) return std::string(path);
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (absolute) {
        // At the root there is nothing to pop and the ".." is dropped: "/../a" gives "/a".
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      // A kept ".." must not be popped by the next one, or "../.." would shrink to ".".
      if (dots == Dots::resolveAll && !parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Relative input whose components all vanish, such as "./", becomes "."; empty input has already
  // returned empty.
  if (out.empty()) out = ".";
  return out;
}

std::string_view stripTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> Paths::homeDirectoryForUser(std::string_view user) {
  if (user.empty()) return std::nullopt;
  const std::string name(user);
  std::optional<std::string> home;
  withPasswd(&name, 0, [&](const passwd& pw) { home = pw.pw_dir ? pw.pw_dir : ""; });
  return home;
}

std::string Paths::homeDirectory() {
  std::string home;
  // The database entry of the effective user wins over HOME, which counts only when the entry is
  // missing or names no folder.
  if (withPasswd(nullptr, ::geteuid(), [&](const passwd& pw) { home = pw.pw_dir ? pw.pw_dir : ""; }) &&
      !home.empty())
    return home;
  if (const char* env = std::getenv("HOME"); env && *env) return env;
  return "/";
}

std::optional<std::pair<uid_t, gid_t>> Paths::idsForUser(std::string_view user) {
  if (user.empty()) return std::nullopt;
  const std::string name(user);
  std::optional<std::pair<uid_t, gid_t>> ids;
  withPasswd(&name, 0, [&](const passwd& pw) { ids = std::make_pair(pw.pw_uid, pw.pw_gid); });
  return ids;
}

std::string Paths::standardize(std::string_view path) {
  if (path.empty()) return {};
  std::string expanded;
  if (path.front() == '~') {
    const std::size_t slash = path.find('/');
    // For "~user/x" the slash is at 5, so user is the 4 characters after "~" and rest is "/x".
    // "~/x" leaves user empty, meaning the process's own home.
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    // An unknown user leaves "~name" as it is, like any other relative component.
    if (auto home = user.empty() ? std::optional<std::string>(homeDirectory()) : homeDirectoryForUser(user))
      expanded = *home + std::string(rest);
  }
  // Normalizing after the expansion also tidies the seam: a home of "/" with "/x" gives "//x",
  // then "/x".
  return normalize(expanded.empty() ? path : std::string_view(expanded), Dots::keepRelative);
}

std::string Paths::standardizeWithoutHomes(std::string_view path) { return normalize(path, Dots::keepRelative); }

// A leading "/" in name does not make it absolute: "/a/" and "/b" give "/a/b". A ".." in name is
// kept, not resolved.
std::string Paths::join(std::string_view folder, std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  folder = stripTrailingSlashes(folder);
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  if (folder == "/") return "/" + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

bool Paths::isInside(std::string_view path, std::string_view folder) {
  if (path.empty() || folder.empty()) return false;
  const std::string p = normalize(path, Dots::resolveAll);
  const std::string f = normalize(folder, Dots::resolveAll);
  // The general test below would look for a "/" right after the folder, which "/a" does not have
  // after "/".
  if (f == "/") return p.front() == '/';
  // Below "." is any relative path that does not climb out: "..x" is inside, "../x" is not.
  if (f == ".") return p.front() != '/' && p != ".." && p.rfind("../", 0) != 0;
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

bool Paths::isSingleComponent(std::string_view name) {
  // A NUL would end the name early once it is passed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Meant for the path as received: standardizing an absolute path removes its ".." components.
// Whole components are compared, so "..a" does not count.
bool Paths::hasDotDotComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string Paths::lastComponent(std::string_view path) {
  path = stripTrailingSlashes(path);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A lone relative name has no parent here and gives an empty string; "/a" gives "/".
std::string Paths::parent(std::string_view path) {
  path = stripTrailingSlashes(path);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  // Stripped again for doubled slashes: "/a//b" is cut to "/a/" and then to "/a".
  return std::string(stripTrailingSlashes(path.substr(0, slash)));
}

std::string Paths::volumesRoot() {
  if (auto value = Bundle::main().localizedValue("VolumesRoot")) {
    // The setting may start with "~"; if it is still not absolute after expansion, the default is
    // used.
    std::string root = standardize(*value);
    if (!root.empty() && root.front() == '/') return root;
  }
  return "/media";
}

}  // namespace platform
