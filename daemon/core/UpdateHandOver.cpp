/*
 * Picks up an update request from the console user's update folder and hands the image over to the
 * installer. checkForUpdate() reads the request, finds the single image, copies it into a private
 * staging folder, verifies the signature over that copy and only then starts programs through
 * start(). What lies in the user's folder is opened relative to folder descriptors and without
 * following links, so a path cannot come to mean something else between two steps. A refusal after
 * staging removes the staged copy.
 */
#include "daemon/core/UpdateHandOver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/Settings.h"
#include "common/foundation/UpdateNames.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/SignatureVerifier.h"
#include "platform/TrustedProgram.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace update_detail {

using platform::UniqueFd;

// An answer equal to the key counts as no value, so that a key's name is never used as a path or
// an argument.
std::string resourceValue(const char* key) {
  const std::string value = velmor::DKLocalizedString(key);
  return value == key ? std::string() : value;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The folder at `folder` inside the user's home, opened component by component from the home without
// following a link on the way; invalid when it is missing, outside the home or reached through a link.
UniqueFd openUserFolder(const UpdateHandOver::User& user, const std::string& folder) {
  // Both paths are standardized before they are compared, so ".." parts cannot make a folder
  // outside the home look as if it were inside.
  const std::string home = platform::Paths::standardize(user.home);
  const std::string path = platform::Paths::standardize(folder);
  if (!isAbsolute(home) || !platform::Paths::isInside(path, home) || path == home) return {};
  UniqueFd current = platform::SecureFile::openFolder(home);
  // Skips the home and the slash after it: with home "/home/ann" (9 characters) and path
  // "/home/ann/a/b", substr(10) leaves "a/b", and the loop opens "a" and then "b". A home of "/"
  // has no further slash to skip, hence the 1.
  std::string rest = path.substr(home.size() == 1 ? 1 : home.size() + 1);
  while (current && !rest.empty()) {
    const auto slash = rest.find('/');
    const std::string component = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // O_NOFOLLOW guards only the last component of a path, which is why each component is opened
    // on its own. A failed open leaves current invalid and ends the loop.
    current = UniqueFd(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// The bytes of `name` in the open folder when it is the user's own regular file with one name and at most
// maxBytes; nullopt otherwise, with the errno in error (ENOENT missing, ELOOP a link, EPERM another owner or
// a second name, EINVAL not a regular file, EFBIG too large).
std::optional<std::string> readUserFile(int folder, const std::string& name, uid_t uid, std::size_t maxBytes,
                                        int& error) {
  // O_NONBLOCK keeps the open from hanging when the name turns out to be a pipe with no writer.
  // The checks below use the open descriptor, so they apply to the same file that is read.
  const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) error = EINVAL;
  else if (info.st_uid != uid || info.st_nlink != 1) error = EPERM;
  else if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxBytes) error = EFBIG;
  else error = 0;
  if (error != 0) return std::nullopt;
  auto bytes = platform::SecureFile::readAll(fd.get(), maxBytes);
  // The size is tested again because the file may have grown since fstat().
  if (!bytes || bytes->size() > maxBytes) {
    error = bytes ? EFBIG : EIO;
    return std::nullopt;
  }
  return bytes;
}

// The names of the images in the update folder: each a folder <name> holding an entry <name>.deb. The look
// ends at a second image (one is all that counts) and after a bounded number of entries, so a folder
// stuffed with names never makes the tick slow.
std::vector<std::string> imageNames(int folder) {
  constexpr std::size_t kMaxEntries = 4096;
  std::size_t examined = 0;
  std::vector<std::string> names;
  // closedir() also closes the descriptor it was given, so it gets a duplicate and the caller's
  // stays open. The duplicate shares its read position with the original, hence the rewind before
  // reading.
  const int listed = ::dup(folder);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // At most two names are returned, so a result of 2 means "more than one" and not an exact
    // count.
    if (names.size() > 1 || ++examined > kMaxEntries) break;
    const std::string name = entry->d_name;
    if (!UpdateHandOver::isValidSetupName(name)) continue;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    const UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only the entry's existence is tested here; its type, owner and size are checked by
    // readUserFile() when it is read.
    if (sub && ::fstatat(sub.get(), (name + ".deb").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The staging folder exists, is a real folder of this process's user and no one else may enter it.
bool ensureStagingFolder(const std::string& folder) {
  if (!isAbsolute(folder)) return false;
  // Creates the last component only, so the parent must exist already. A folder that is already
  // there is accepted here and judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat() does not follow a link, so a link to a folder fails S_ISDIR. No group or other bits
  // may be set: 0700 passes, while 0755 leaves 055 and is refused.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace update_detail

UpdateHandOver::Config UpdateHandOver::Config::fromResource() {
  using namespace update_detail;
  Config config;
  config.updateFolderFormat = resourceValue("UpdateFolder");
  config.stagingFolder = platform::Paths::standardize(resourceValue("UpdateStagingFolder"));
  config.installerPath = resourceValue("InstallerPath");
  config.launchProgramPath = resourceValue("LaunchProgramPath");
  config.applicationRoot = platform::Paths::standardize(resourceValue("ApplicationRootFolderPath"));
  config.applicationFullName = resourceValue("ApplicationFullName");
  config.applicationName = resourceValue("ApplicationName");
  config.signingPublicKey = velmor::Settings::shared().text("UpdateSigningPublicKey");
  // An empty setting is treated like a missing one, and checkForUpdate() refuses every image
  // without a key.
  if (config.signingPublicKey && config.signingPublicKey->empty()) config.signingPublicKey.reset();
  return config;
}

UpdateHandOver::UpdateHandOver(Host& host, Config config) : host_(host), config_(std::move(config)) {}

UpdateHandOver::~UpdateHandOver() = default;

bool UpdateHandOver::isValidSetupName(std::string_view name) { return UpdateNames::isPlainName(name); }

bool UpdateHandOver::isTrustedProgram(const std::string& path, uid_t owner) {
  return platform::TrustedProgram::isTrusted(path, owner);
}

bool UpdateHandOver::canProceedSilentInstalation() {
  return !host_.isDunmeerApplictionRunning() && !host_.isBackupOrRestoreOfKnownProfileRunning();
}

// Two application names serve as the setup name directly; for others the host is asked and the
// last extension is cut off: "Setup.v2.pkg" becomes "Setup.v2". A leading dot is kept, so ".pkg"
// stays whole. The result may be empty, which the caller allows.
std::string UpdateHandOver::setupName() {
  using namespace update_detail;
  if (config_.applicationName == "Velmor" || config_.applicationName == "Dunmeer") return config_.applicationName;
  std::string name = host_.setupNameFromVersionReply(withoutBlanks(config_.applicationFullName) + "forMac");
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

void UpdateHandOver::checkForUpdate() {
  using namespace update_detail;
  const auto user = host_.consoleUser();
  if (!user || config_.updateFolderFormat.empty()) return;
  // The home is filled into the configured format; openUserFolder() then rejects a result that is
  // not below that home.
  const std::string folderPath = platform::Paths::standardize(platform::format(config_.updateFolderFormat, user->home));
  const UniqueFd folder = openUserFolder(*user, folderPath);
  if (!folder) return;
  int error = 0;
  const auto request = readUserFile(folder.get(), "checkfile.plist", user->uid, kMaxRequestBytes, error);
  if (!request) {
    // A missing request is the ordinary case and stays out of the trace.
    if (error != ENOENT)
      DaemonTrace::daemon(platform::format("Update request in %@ refused: %@", folderPath, std::strerror(error)));
    return;
  }
  const auto parsed = platform::PropertyList::parse(*request);
  const auto* values = parsed ? parsed->asDict() : nullptr;
  std::string installType;
  if (values)
    if (const auto it = values->find("InstallType"); it != values->end() && it->second.isString())
      installType = it->second.stringValue();
  // A request that cannot be parsed, or whose InstallType is missing or not a string, counts as
  // not silent and so does not wait.
  const bool silent = installType == "SilentInstall";
  // A silent install waits, with its request in place, until it disturbs nobody.
  if (silent && !canProceedSilentInstalation()) return;
  // From here the request is used up, whatever the checks below find.
  ::unlinkat(folder.get(), "checkfile.plist", 0);

  // The image: exactly one, the user's own regular files, copied to root's folder and the copy checked.
  const auto names = imageNames(folder.get());
  if (names.size() != 1) {
    DaemonTrace::daemon(platform::format("Update refused: %@ images in %@", std::to_string(names.size()), folderPath));
    return;
  }
  const std::string& name = names.front();
  if (!ensureStagingFolder(config_.stagingFolder)) {
    DaemonTrace::daemon(platform::format("Update refused: the staging folder %@ is not root's own", config_.stagingFolder));
    return;
  }
  // For an image named "abc" the user's folder holds abc/abc.deb and abc/abc.deb.sig, and the copy
  // becomes abc.deb in the staging folder.
  const std::string staged = platform::Paths::join(config_.stagingFolder, name + ".deb");
  // Clears a copy left by an earlier update of the same name.
  platform::SecureFile::remove(staged);
  const auto refuse = [&](const std::string& why) {
    platform::SecureFile::remove(staged);
    DaemonTrace::daemon(platform::format("Update %@ refused: %@", name, why));
  };
  {
    const UniqueFd imageFolder(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto image = imageFolder ? readUserFile(imageFolder.get(), name + ".deb", user->uid, kMaxImageBytes, error)
                             : std::nullopt;
    if (!image) return refuse(platform::format("the image is not the console user's own file (%@)", std::strerror(error)));
    // Mode 0600 keeps the copy to this process's user; the installer is later given this path and
    // not the user's file.
    if (!platform::SecureFile::writeAtomically(staged, *image, 0600)) return refuse("the image cannot be staged");
  }
  const UniqueFd imageFolder(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto signature = imageFolder ? readUserFile(imageFolder.get(), name + ".deb.sig", user->uid,
                                                    kMaxSignatureBytes, error)
                                     : std::nullopt;
  if (!config_.signingPublicKey) return refuse("no signing key is set");
  if (!signature) return refuse("no readable signature");
  {
    // The signature is checked against the staged copy read back from disk, because the user can
    // still change the original after it was copied.
    const auto copy = platform::SecureFile::readAll(staged, kMaxImageBytes);
    if (!copy || !platform::SignatureVerifier::verifyEd25519(*config_.signingPublicKey, *copy, *signature))
      return refuse("the signature does not match");
  }

  // Every check passes before anything starts.
  const std::string setup = setupName();
  if (!setup.empty() && !isValidSetupName(setup)) return refuse("the setup name is not a plain name");
  // Programs must belong to the user this process runs as, which is root when the daemon runs as
  // root.
  const uid_t rootUser = ::geteuid();
  if (!isTrustedProgram(config_.installerPath, rootUser))
    return refuse(platform::format("the installer %@ is not root's own", config_.installerPath));

  if (silent) {
    // The launch program runs as the console user, unlike the installer below. If it fails the
    // check, that is only traced and the update goes on.
    if (isTrustedProgram(config_.launchProgramPath, rootUser))
      start(config_.launchProgramPath, {folderPath, config_.applicationFullName}, user);
    else
      DaemonTrace::daemon(platform::format("The launch program %@ is not root's own; not started", config_.launchProgramPath));
    if (isAbsolute(config_.applicationRoot))
      platform::SecureFile::writeAtomically(platform::Paths::join(config_.applicationRoot, "autoLaunchCheckfile.txt"), "0",
                                            0644);
  }
  if (silent) host_.sendUpdateProgress(user->name);
  // The installer's arguments are positional: application root, full name without blanks ("A B"
  // becomes "AB"), the setup name if there is one, and the staged image last. With an empty setup
  // name there are three arguments instead of four.
  std::vector<std::string> arguments{config_.applicationRoot, withoutBlanks(config_.applicationFullName)};
  if (!setup.empty()) arguments.push_back(setup);
  arguments.push_back(staged);
  // Success means only that the installer was started; its exit result is not looked at. The
  // staged copy must stay in place for it.
  if (start(config_.installerPath, arguments, std::nullopt))
    DaemonTrace::daemon(platform::format("Update %@ handed over to the installer", name));
  else
    refuse("the installer could not be started");
}

bool UpdateHandOver::start(const std::string& path, const std::vector<std::string>& arguments,
                           const std::optional<User>& user) {
  auto process = std::make_unique<platform::Process>(path, arguments);
  // The program gets a fixed search path and locale, whatever the daemon's own environment holds.
  process->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"}});
  if (user) {
    process->setUser(user->name);
    process->setWorkingDirectory(user->home);
  } else {
    process->setWorkingDirectory("/");
  }
  // The handlers are empty: output and exit result are dropped.
  const bool started = process->start([](std::string_view) {}, [](std::string_view) {}, [](const platform::ProcessResult&) {});
  std::lock_guard lock(programsMutex_);
  // Programs that have ended go; the others are kept until they end.
  std::erase_if(programs_, [](const auto& program) { return program->pid() == 0; });
  // Added after the sweep, so a program that has just started is not weighed by it. One that
  // failed to start is destroyed on return.
  if (started) programs_.push_back(std::move(process));
  return started;
}

void UpdateHandOver::waitForPrograms() {
  std::vector<std::unique_ptr<platform::Process>> programs;
  {
    std::lock_guard lock(programsMutex_);
    // The list is swapped out so that the waiting happens without the lock and start() is not held
    // up. A program started after the swap is not waited for by this call.
    programs.swap(programs_);
  }
  for (auto& program : programs) program->waitUntilExit();
}

}  // namespace velmor::daemon
