/*
 * Finds the running program's resource folder and answers key lookups from one property list in
 * it. The state lives in a single mutex-guarded record, not in the Bundle object, and is filled
 * lazily: a lookup first settles the folder, then loads the dictionary, and later lookups reuse
 * both. Helpers ending in Locked expect the mutex held, so they must not call back into a public
 * method that takes it.
 */
#include "platform/Bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace platform {

namespace {

// located and loaded are separate steps, because asking for the folder alone needs no file read.
// loaded also becomes true after a failed load, with values left empty.
struct BundleState {
  std::mutex mutex;
  std::string program;  // empty: taken from the executable's name
  bool located = false;
  std::string directory;
  bool loaded = false;
  PlistDict values;
};

BundleState& state() {
  static BundleState s;
  return s;
}

std::string executablePath() {
  char buf[PATH_MAX];
  // readlink() adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// "VelmorDaemon" -> "daemon", "VelmorApp" -> "app".
std::string programFromExecutable(const std::string& exe) {
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole name is kept. A bare
  // "Velmor" becomes "velmor".
  std::string name = exe.substr(exe.rfind('/') + 1);
  if (name.rfind("Velmor", 0) == 0 && name.size() > 6) name = name.substr(6);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool runningAsRoot() { return ::geteuid() == 0; }

// What a root process may read its paths from: owned by root and writable by no one else.
bool trustedByRoot(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only the last choice is returned without a look at the disk or the environment. For
// "/opt/v/VelmorApp" and program "app" the folder beside the executable is "/opt/v/resources/app".
std::string locate(const std::string& program) {
  if (const char* env = std::getenv("VELMOR_BUNDLE_DIR"); env && *env) {
    if (!runningAsRoot()) return env;
    char resolved[PATH_MAX];
    struct stat st {};
    // The resolved path is both checked and returned, so the answer no longer goes through a link
    // named in the variable. A root-owned folder of mode 0755 passes; 0775 falls through to the
    // next choices.
    if (::realpath(env, resolved) && ::stat(resolved, &st) == 0 && S_ISDIR(st.st_mode) && trustedByRoot(st))
      return resolved;
    std::fprintf(stderr,
                 "Ignoring VELMOR_BUNDLE_DIR=%s: a root process uses only a resource folder owned by root and "
                 "writable by no one else\n",
                 env);
  }
  const std::string exe = executablePath();
  if (!exe.empty()) {
    const std::string beside = exe.substr(0, exe.rfind('/')) + "/resources/" + program;
    if (isFolder(beside)) return beside;
  }
  return "/usr/share/velmor/" + program;
}

const std::string& directoryLocked(BundleState& s) {
  if (!s.located) {
    if (s.program.empty()) s.program = programFromExecutable(executablePath());
    s.directory = locate(s.program);
    s.located = true;
  }
  return s.directory;
}

PlistDict loadValues(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO in the file's place; the regular-file check
  // then turns it away.
  const bool root = runningAsRoot();
  // A root process never reads its paths through a link someone could have planted.
  SecureFile::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (root ? O_NOFOLLOW : 0)));
  if (!fd) {
    if (errno != ENOENT)
      std::fprintf(stderr, "Cannot read the resource %s: %s; its keys are ignored\n", path.c_str(),
                   SecureFile::Status{errno}.message().c_str());
    return {};
  }
  // The checks use the open descriptor, not the path, so they describe the same file that is read
  // afterwards.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "The resource %s is not a regular file; its keys are ignored\n", path.c_str());
    return {};
  }
  if (root && !trustedByRoot(st)) {
    std::fprintf(stderr,
                 "The resource %s is not owned by root or is writable by others; a root process ignores it\n",
                 path.c_str());
    return {};
  }
  const auto bytes = SecureFile::readAll(fd.get(), PlistLimits{}.maxBytes);
  auto value = bytes ? PropertyList::parse(*bytes) : std::nullopt;
  if (!value || !value->isDict()) {
    std::fprintf(stderr, "The resource %s is malformed (not a property list dictionary); its keys are ignored\n",
                 path.c_str());
    return {};
  }
  return std::move(*value->asDict());
}

}  // namespace

Bundle& Bundle::main() {
  static Bundle bundle;
  return bundle;
}

void Bundle::setProgramName(std::string_view program) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.program = std::string(program);
  s.located = false;
  s.loaded = false;
  s.values.clear();
}

std::string Bundle::resourceDirectory() const {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return directoryLocked(s);
}

std::string Bundle::pathForResource(std::string_view name, std::string_view extension) const {
  std::string file(name);
  if (!extension.empty()) {
    // "png" and ".png" both turn "logo" into "logo.png".
    if (extension.front() != '.') file += '.';
    file += extension;
  }
  const std::string path = resourceDirectory() + "/" + file;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

namespace {

// The loaded resource's value of a key; the caller holds the state's lock.
const PlistValue* valueLocked(BundleState& s, std::string_view key) {
  if (!s.loaded) {
    s.values = loadValues(directoryLocked(s) + "/Localizable.plist");
    // Set whatever loadValues() returned, so a bad file is reported once until a reset.
    s.loaded = true;
  }
  auto it = s.values.find(std::string(key));
  // The pointer aims into s.values, which a reset clears, so callers copy what they need before
  // releasing the lock.
  return it == s.values.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> Bundle::localizedValue(std::string_view key) const {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const PlistValue* v = valueLocked(s, key);
  if (v == nullptr) return std::nullopt;
  if (v->isString() || v->isInteger() || v->isReal() || v->isBool()) return v->stringValue();
  return std::nullopt;
}

std::optional<std::vector<std::string>> Bundle::localizedStrings(std::string_view key) const {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const PlistValue* v = valueLocked(s, key);
  if (v == nullptr || !v->isArray()) return std::nullopt;
  std::vector<std::string> texts;
  for (const PlistValue& element : *v->asArray()) {
    // ["a", 3, "b"] gives "a" and "b"; an array without texts gives an empty vector, not nullopt.
    if (const std::string* text = element.asString()) texts.push_back(*text);
  }
  return texts;
}

// Keeps the program name but locates the folder again, so a changed VELMOR_BUNDLE_DIR takes effect
// too.
void Bundle::reloadForTesting() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.located = false;
  s.loaded = false;
  s.values.clear();
}

}  // namespace platform
