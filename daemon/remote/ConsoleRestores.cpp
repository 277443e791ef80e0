/*
 * Turns a browser's restore command into files on disk and a start request for the engine, and
 * keeps the account's restore destination. The command's attributes give the destination and its
 * raw text gives the list; both are checked, then RestorePath and two property lists are written,
 * and performAction receives their paths. The start methods set the kind of restore in members
 * before anything else runs, because list parsing, file keys and the final request all read it. A
 * missing profile, a refused value or a failed write ends the command before the engine is asked.
 */
#include "daemon/remote/ConsoleRestores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "common/foundation/ConsoleProtocol.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/RestoreRequestFiles.h"
#include "daemon/engine/RestoreDestination.h"
#include "daemon/remote/RemoteText.h"
#include "daemon/remote/RequestChannel.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace restores_detail {


bool hasControlCharacter(std::string_view text) {
  // The bytes are taken as unsigned: as signed values, UTF-8 bytes from 0x80 up would be negative,
  // count as below 0x20 and get names with accents refused.
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string removeAll(std::string text, char what) {
  std::erase(text, what);
  return text;
}

std::string attribute(const ConsoleItemRecord::Attributes& info, std::string_view name) {
  return ConsoleItemRecord::value(info, name).value_or(std::string());
}

// The deepest part of an absolute path that exists.
std::string deepestExisting(std::string path) {
  // stat follows links, so a dangling link counts as not existing and the walk goes on to its
  // parent. With only "/Users/a" present, "/Users/a/new/sub" gives "/Users/a". The path must be
  // absolute, since "/" is the loop's other stop.
  struct stat info {};
  while (path != "/" && ::stat(path.c_str(), &info) != 0) path = platform::Paths::parent(path);
  return path;
}

// A name part of the browser's own, safe in a file name.
std::string fileNamePart(std::string_view text) {
  std::string part;
  // Reads at most 64 bytes and drops the rest of the alphabet, "/" and "." included, so the part
  // can't lead to another folder: "tab 7/x" gives "tab7x".
  for (const char c : text.substr(0, 64))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') part += c;
  return part.empty() ? std::string("browser") : part;
}

// The raw attribute text with its character references read: a valid command carries "&" as "&amp;", and
// a line break may come as "&#13;&#10;". An unknown reference stays as it is.
std::string withReferencesRead(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(raw.size());
  // One pass that never reads its own output again, so "&amp;lt;" becomes the text "&lt;" and not
  // "<".
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    bool read = false;
    for (const auto& [entity, c] : kNamed)
      if (raw.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        read = true;
        break;
      }
    if (!read && raw.substr(i, 2) == "&#") {
      // For "&#13;" at i = 0, end is 4 and the digits are the 4 - 0 - 2 = 2 characters "13"; for
      // "&#x0A;" they are 5 - 0 - 3 = 2, "0A". Without a ";" the length is 0, so the digits are
      // empty and the reference stays unread.
      const std::size_t end = raw.find(';', i);
      const bool hex = i + 2 < raw.size() && (raw[i + 2] == 'x' || raw[i + 2] == 'X');
      const std::string digits(raw.substr(i + (hex ? 3 : 2), end == std::string_view::npos ? 0 : end - i - (hex ? 3 : 2)));
      char* rest = nullptr;
      // Six digits at most keep strtol within range. When it isn't called, rest stays null and the
      // test below fails; "&#1z;" fails because rest stops at the "z". Code 0 is refused too, so
      // no NUL gets in this way.
      const long code = digits.empty() || digits.size() > 6 ? -1 : std::strtol(digits.c_str(), &rest, hex ? 16 : 10);
      // Only the ASCII references a list line can use; others stay as they came.
      if (code > 0 && code < 0x80 && rest && *rest == '\0') {
        out += static_cast<char>(code);
        i = end + 1;
        read = true;
      }
    }
    // An "&" that starts nothing known is copied like any other character, which also keeps the
    // loop moving.
    if (!read) out += raw[i++];
  }
  return out;
}

}  // namespace restores_detail

using namespace restores_detail;

ConsoleRestores::ConsoleRestores(PageCommandContext context) : context_(std::move(context)) {}

bool ConsoleRestores::writeUserFile(const std::string& path, const std::string& bytes) const {
  if (!context_.profile) return false;
  const platform::ProfileFiles::Profile owner{platform::Paths::standardize(context_.profile->home), context_.profile->uid,
                                              context_.profile->gid};
  // writeAtomically reports success as 0, which becomes true here.
  return platform::ProfileFiles::writeAtomically(owner, path, bytes) == 0;
}

std::optional<std::string> ConsoleRestores::storedDestination() const {
  const auto folder = context_.accountFile("UserFolder");
  if (!folder || !context_.profile) return std::nullopt;
  auto text = ProfileFileReader::readText(*context_.profile, *folder + "/RestorePath");
  // An empty RestorePath counts as none, so getRemoteDestinationPath answers an empty path in both
  // cases.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string ConsoleRestores::getRemoteDestinationPath() const {
  DaemonTrace::remote("Restore channel. getRemoteDestinationPath. " + context_.traceTail());
  std::string path = storedDestination().value_or(std::string());
  // Only the answer is expanded; the stored text keeps its "~". With the home "/Users/a", "~/Back"
  // is answered as "/Users/a/Back".
  if (path.starts_with("~") && context_.profile) path = context_.profile->home + path.substr(1);
  return ConsoleItemRecord::write({{"cmd", "setpath"}, {"path", path}});
}

std::optional<std::string> ConsoleRestores::confinedDestination(const std::string& text) const {
  const auto refuse = [&](const char* why) -> std::optional<std::string> {
    DaemonTrace::remote(platform::format("Restore destination %@ refused (%@). %@", text.substr(0, 512), std::string(why),
                                         context_.traceTail()));
    return std::nullopt;
  };
  if (!context_.profile) return refuse("no local user");
  const std::string path = removeAll(text, '\\');
  if (path.empty() || path.front() != '/') return refuse("not absolute");
  if (path.find('\0') != std::string::npos || hasControlCharacter(path)) return refuse("control characters");
  // Tested before standardize, so a path with ".." is refused even where it would fold to a folder
  // inside the home.
  if (platform::Paths::hasDotDotComponent(path)) return refuse("holds \"..\"");
  const auto resolved = RestoreDestination::resolvedPath(platform::Paths::standardize(path));
  if (!resolved) return refuse("cannot be resolved");
  const std::string homeText = platform::Paths::standardize(context_.profile->home);
  // The home is resolved like the destination, or a home reached through a link would not match
  // its own folders. If it can't be resolved, its standardized text is compared instead.
  const auto home = RestoreDestination::resolvedPath(homeText).value_or(homeText);
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  const bool inHome = platform::Paths::isInside(*resolved, home);
  // Lying under the volumes folder isn't enough: that folder itself is excluded, and
  // onMountedVolume must agree as well.
  const bool onVolume = platform::Paths::isInside(*resolved, volumes) && *resolved != volumes &&
                        context_.onMountedVolume(*resolved);
  if (!inHome && !onVolume) return refuse("outside the profile's home and the mounted volumes");
  if (RestoreDestination::isInSystemFolder(*resolved, home)) return refuse("a system folder");
  const std::string existing = deepestExisting(*resolved);
  bool writable = false;
  {
    // Within this block the checks run as the user, so they answer for the user's rights and not
    // the daemon's; AT_EACCESS makes faccessat go by the effective ids. The destination need not
    // exist yet: its deepest existing parent must be a folder the user can write and search.
    const platform::FileIdentity identity(context_.user());
    struct stat info {};
    writable = identity.ok() && ::stat(existing.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               ::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }
  if (!writable) return refuse("not a folder the user may write");
  return resolved;
}

bool ConsoleRestores::setRestoreDestinationPath(const std::string& text) {
  DaemonTrace::remote(platform::format("Restore channel. setRestoreDestinationPath: %@ %@", text.substr(0, 512),
                                       context_.traceTail()));
  const auto destination = confinedDestination(text);
  if (!destination) return false;
  const auto folder = context_.accountFile("UserFolder");
  // The resolved path is stored, not the text received. A refused text has already returned,
  // leaving the former RestorePath in place.
  if (!folder || !writeUserFile(*folder + "/RestorePath", *destination)) {
    DaemonTrace::remote("Restore channel. RestorePath not written. " + context_.traceTail());
    return false;
  }
  return true;
}

void ConsoleRestores::setRestoreLocation(const std::string& path) {
  // The application hears only of a destination that was written; a refusal or a failed write
  // sends nothing.
  if (!setRestoreDestinationPath(path)) return;
  if (context_.sendToApplication)
    context_.sendToApplication(
        PageCommandContext::remoteManage(
            {{"profile", context_.profileName}, {"UserName", context_.account}, {"ChannelType", "RestoreChannel"}}),
        kTagApplication);
}

// Reads lines of the form path:size:version. "docs/a.txt:1200:3" gives the size "1200" and, for a
// snapshot, the version "3"; anything after a third colon is ignored, and a file without a colon
// gets the size "0". A line ending in "/" is a folder and is tested first, so a colon in a
// folder's name stays in its path. One bad line refuses the whole list with nullopt, while empty
// content gives an empty list.
std::optional<std::vector<ConsoleRestores::Entry>> ConsoleRestores::entriesOfList(const std::string& content,
                                                                                bool snapshot) const {
  std::vector<Entry> entries;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find("\r\n", start);
    // The last line needs no CR LF: end becomes the content's size, start moves past it and the
    // loop ends.
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    Entry entry;
    std::string path = line;
    if (line.back() == '/') {
      entry.isFolder = true;
      entry.size = "0";
    } else {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        entry.size = "0";
      } else {
        path = line.substr(0, colon);
        const std::size_t second = line.find(':', colon + 1);
        entry.size = line.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
        if (snapshot && second != std::string::npos) {
          const std::size_t third = line.find(':', second + 1);
          entry.version = line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
        }
      }
    }
    // The stored paths are relative to the backup's root: one leading "/" goes. The checks are of the path
    // as it is stored, and no "~" in it becomes a home.
    if (path.starts_with("/")) path.erase(0, 1);
    path = platform::Paths::standardizeWithoutHomes(path);
    // Only one leading "/" was removed, so "/docs/a.txt" passes as "docs/a.txt" while a path that
    // is still absolute is refused.
    if (path.empty() || path == "." || path.front() == '/' || platform::Paths::hasDotDotComponent(path) ||
        hasControlCharacter(path) || path.find('\0') != std::string::npos) {
      DaemonTrace::remote(platform::format("Restore channel. list line %@ refused. %@", line.substr(0, 512),
                                           context_.traceTail()));
      return std::nullopt;
    }
    entry.path = std::move(path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::pair<const char*, const char*> ConsoleRestores::kindKeys() const {
  // The local flag must be tested first: startLocalRestoreWithInfo leaves isSnapShotRestore_ as an
  // earlier online restore set it.
  if (isLocalDiskRestore_) return {"LocalRestoresetPath", "LocalRestoreSetSizePath"};
  if (isSnapShotRestore_) return {"RestoresetPathSnapShot", "RestoresetSizePathSnapShot"};
  return {"RestoresetPath", "RestoreSetSizePath"};
}

void ConsoleRestores::saveEmptyDataToDisk() {
  if (!context_.profile) return;
  const auto [setKey, sizeKey] = kindKeys();
  // As the user: no link in the home makes root remove another file.
  const platform::FileIdentity identity(context_.user());
  if (!identity.ok()) return;
  for (const char* key : {setKey, sizeKey})
    if (const auto path = context_.accountFile(key)) {
      struct stat info {};
      // lstat looks at the entry itself, so even a dangling link counts as present.
      if (::lstat(path->c_str(), &info) == 0) platform::SecureFile::remove(*path);
    }
}

std::optional<ConsoleRestores::SavedSet> ConsoleRestores::saveDataToDisk(const std::vector<Entry>& entries) {
  DaemonTrace::remote(platform::format("Restore channel. saveData: %@ lines %@", std::to_string(entries.size()),
                                       context_.traceTail()));
  const auto [setKey, sizeKey] = kindKeys();
  const auto sharedSet = context_.accountFile(setKey);
  const auto sharedSize = context_.accountFile(sizeKey);
  if (!sharedSet || !sharedSize) return std::nullopt;
  // An empty list removes the account's shared pair for this kind but doesn't stop the request:
  // the pair below is still written, without entries.
  if (entries.empty()) saveEmptyDataToDisk();

  platform::PlistDict set;
  platform::PlistArray sizes;
  for (const Entry& entry : entries) {
    platform::PlistDict size{{"FileName", entry.path},
                             {"FileType", entry.isFolder ? "Folder" : "File"},
                             {"fileSize", entry.size}};
    if (isSnapShotRestore_ && entry.version) size["fileVersion"] = *entry.version;
    sizes.emplace_back(std::move(size));
    // True marks a file, false a folder. A path listed twice gives two size records but one key
    // here, with the later line's flag.
    set[entry.path] = !entry.isFolder;
  }
  std::random_device random;
  // The counter separates requests of this object and the random number those of other objects or
  // runs, so a new request doesn't reuse the files a running restore may still read.
  const std::string unique = fileNamePart(context_.browserId) + "-" + std::to_string(++requests_) + "-" +
                             std::to_string(random());
  SavedSet saved{RestoreRequestFiles::beside(*sharedSet, unique), RestoreRequestFiles::beside(*sharedSize, unique)};
  // The set is written only once its sizes are on disk, and either failure gives nullopt, so the
  // engine is never handed half a pair.
  if (!writeUserFile(saved.restoreSetSizePath, platform::PropertyList::toXml(platform::PlistValue(std::move(sizes)))) ||
      !writeUserFile(saved.restoreSetPath, platform::PropertyList::toXml(platform::PlistValue(std::move(set))))) {
    DaemonTrace::remote("Restore channel. restore set not written. " + context_.traceTail());
    return std::nullopt;
  }
  return saved;
}

void ConsoleRestores::startOnlineRestoreWithInfo(const ConsoleItemRecord::Attributes& info, const std::string& data) {
  const auto flag = ConsoleItemRecord::value(info, "IsSnapShotRestore");
  const bool snapshot = flag && remote_text::isTrueText(*flag);
  // Worked on as a local and stored only after the date is accepted, so a refused command leaves
  // the object's kind and date unchanged. Without the attribute the earlier date stays.
  std::string endDate = snapShotEndDate_;
  if (const auto end = ConsoleItemRecord::value(info, "SnapShotEndDate")) {
    // Seconds to microseconds, which must fit 64 bits.
    errno = 0;
    char* rest = nullptr;
    const long long seconds = std::strtoll(end->c_str(), &rest, 10);
    // errno is cleared beforehand because strtoll sets it only on failure. "12x" is refused at the
    // "x", and the largest value accepted is 9223372036854 seconds; 1700000000 becomes
    // 1700000000000000.
    if (end->empty() || *rest != '\0' || errno == ERANGE || seconds < 0 || seconds > LLONG_MAX / 1'000'000) {
      DaemonTrace::remote(platform::format("Restore channel. SnapShotEndDate %@ refused. %@", end->substr(0, 64),
                                           context_.traceTail()));
      return;
    }
    endDate = std::to_string(seconds * 1'000'000);
  }
  isLocalDiskRestore_ = false;
  isSnapShotRestore_ = snapshot;
  snapShotEndDate_ = endDate;
  if (startRestore(info, data)) DaemonTrace::remote("Online Restore . " + context_.traceTail());
}

void ConsoleRestores::startLocalRestoreWithInfo(const ConsoleItemRecord::Attributes& info, const std::string& data) {
  isLocalDiskRestore_ = true;
  if (startRestore(info, data)) DaemonTrace::remote("Local Restore . " + context_.traceTail());
}

// True means the request was handed on, not that the restore succeeded. The kind members must be
// set before the call. Text without a restore set is read as an empty list, not as an error.
bool ConsoleRestores::startRestore(const ConsoleItemRecord::Attributes& info, const std::string& data) {
  // Everything is checked before anything is written.
  const auto destination = confinedDestination(attribute(info, "path"));
  if (!destination) return false;
  // The raw text keeps the list's CR LF separators, which an XML reader turns into blanks.
  const auto entries =
      entriesOfList(withReferencesRead(RequestChannel::getContentRestoreSet(data).value_or(std::string())),
                    !isLocalDiskRestore_ && isSnapShotRestore_);
  if (!entries) return false;
  const auto folder = context_.accountFile("UserFolder");
  if (!folder || !writeUserFile(*folder + "/RestorePath", *destination)) {
    DaemonTrace::remote("Restore channel. RestorePath not written. " + context_.traceTail());
    return false;
  }
  const auto saved = saveDataToDisk(*entries);
  if (!saved) return false;
  std::optional<nlohmann::json> device;
  const auto deviceId = ConsoleItemRecord::value(info, "device_id");
  const auto nickName = ConsoleItemRecord::value(info, "nick_name");
  const int type = context_.typeOfUser ? context_.typeOfUser(context_.account) : 0;
  // A device is named only for these two user types and when both attributes came; without
  // typeOfUser the type is 0 and none is named. A local restore sends the id as received, an
  // online one wraps it in the protocol's prefix and suffix.
  if ((type == 1 || type == 2) && deviceId && nickName) {
    const std::string id = isLocalDiskRestore_ ? *deviceId
                                               : std::string(velmor::console_protocol::kDeviceIdPrefix) + *deviceId +
                                                     std::string(velmor::console_protocol::kDeviceIdSuffix);
    device = nlohmann::json{{"device_id", id}, {"nick_name", *nickName}};
  }
  restoreFromServerDedupDict(device, *saved, *destination);
  return true;
}

void ConsoleRestores::restoreFromServerDedupDict(const std::optional<nlohmann::json>& device, const SavedSet& files,
                                                 const std::string& location) {
  DaemonTrace::remote("Restore channel. restoreFromServer. " + context_.traceTail());
  nlohmann::json message = {{"profile", context_.profileName}, {"UserName", context_.account},
                            {"ChannelType", "RefreshRestoreTreeView"}};
  if (device) {
    message["device_id"] = (*device)["device_id"];
    message["nick_name"] = (*device)["nick_name"];
  }
  // The application is told before the engine is asked to start.
  if (context_.sendToApplication) context_.sendToApplication(PageCommandContext::remoteManage(message), kTagApplication);

  nlohmann::json data = {{"restoreLocation", location},
                         {"restoreSetPath", files.restoreSetPath},
                         {"restoreSetSizePath", files.restoreSetSizePath}};
  // The same two values go to the application as "device_id" and "nick_name" but to the engine as
  // "deviceID" and "nickName", so a key changed in one message must not be copied to the other.
  if (device) {
    data["nickName"] = (*device)["nick_name"];
    data["deviceID"] = (*device)["device_id"];
  }
  // A snapshot restore needs its end date whether or not a device is named.
  if (isSnapShotRestore_ && !isLocalDiskRestore_ && !snapShotEndDate_.empty()) data["snapShotEndDate"] = snapShotEndDate_;
  // With operationType below, a local restore sends 3 and 10, a snapshot 2 and 5, and any other
  // online restore 2 and 2. Local comes first here too, because the snapshot flag may be left
  // over.
  const int detailed = isLocalDiskRestore_ ? 10 : isSnapShotRestore_ ? 5 : 2;
  if (context_.performAction)
    context_.performAction(CoreOperationRequest::kActionStart, {{"operationType", isLocalDiskRestore_ ? 3 : 2},
                                                                {"operationDetailedType", detailed},
                                                                {"operationStartType", 0},
                                                                {"operationData", std::move(data)}});
}

}  // namespace velmor::daemon
