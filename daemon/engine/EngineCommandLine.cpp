#include "daemon/engine/EngineCommandLine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "common/foundation/DKUtilityListings.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace K = EngineArgumentKey;
using platform::SecureFile;

namespace detail_command_line {

constexpr std::string_view kNightlyMarker = "BackUp_nightly.";

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Relative paths become paths below the root: "--relative" gives way to "--no-relative".
void useNoRelative(EngineArgumentTable& table) {
  table.remove(K::MRelativeArgument);
  table.set(K::MNoRelativeArgument, EngineArgumentTable::argument(K::MNoRelativeArgument, ""));
}

}  // namespace detail_command_line

using namespace detail_command_line;

std::vector<std::string> EngineCommandLine::arguments(const EngineArgumentTable& table,
                                                      const Context& context, const std::string& inputFile,
                                                      const std::string& outputFile,
                                                      const std::string& errorFile) {
  std::vector<std::string> list;
  list.push_back(table.value(K::MCluPath).value_or(""));
  list.push_back(EngineArgumentTable::argument(K::MFileFromArgument, inputFile));
  list.push_back(EngineArgumentTable::argument(K::MOutputFileArgument, outputFile));
  list.push_back(EngineArgumentTable::argument(K::MErrorFileArgument, errorFile));
  for (auto& argument : engineSpecificArguments(table, context, inputFile))
    list.push_back(std::move(argument));
  return list;
}

std::vector<std::string> EngineCommandLine::engineSpecificArguments(const EngineArgumentTable& table,
                                                                    const Context& context,
                                                                    const std::string& inputFile) {
  EngineArgumentTable copy = table;
  copy.remove(K::MCluPath);
  if (context.operationType == 0 || context.operationType == 1) return backupPart(std::move(copy), context);
  return restorePart(std::move(copy), context, inputFile);
}

std::vector<std::string> EngineCommandLine::backupPart(EngineArgumentTable table, const Context& context) {
  std::string target = table.value(K::MUserAtServer).value_or("");
  table.remove(K::MUserAtServer);
  if (context.operationType == 1 && !context.checksumFilesValid) table.remove(K::MNoAuthArgument);
  if (context.detailedType == 1 || context.shouldEnumerateForOnlineBackup) table.remove(K::MSeekIdArgument);
  if (context.smallFilesStarted && context.detailedType == 9) {
    std::string user = context.userName;
    std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return std::tolower(c); });
    target = platform::format("%@@%@::home%@", user, context.storageServer, context.wifiTemporaryDestination);
    table.set(K::MPortableDestinationArgument,
              platform::format("--portable-dest=%@/", context.wifiTemporaryDestination));
  }
  std::vector<std::string> list = table.values();
  // rsync's operands begin with the account's name: after "--" a name beginning with "-" is never an option.
  if (context.serverType == 3) list.push_back(std::string(kEndOfOptions));
  list.push_back(target);
  return list;
}

EngineCommandLine::RestoreListHead EngineCommandLine::takeRestoreListHead(
    const std::string& inputFile, bool rsync, std::optional<SecureFile::Owner> owner) {
  RestoreListHead head;
  SecureFile::Fd fd = SecureFile::openForReading(inputFile);
  if (!fd) return head;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxInputFileBytes)
    return head;
  // The list lies in the profile's folder: a second name or another owner means the user put some other
  // file there, whose lines must not reach the arguments or come back to the user in the rewritten list.
  if (st.st_nlink != 1 || (st.st_uid != 0 && (!owner || st.st_uid != owner->uid))) return head;
  const auto text = SecureFile::readAll(fd.get(), kMaxInputFileBytes);
  if (!text) return head;
  const std::vector<std::string> lines = splitLines(*text);
  head.root = lines.front();
  head.taken = true;
  std::size_t end = lines.size();
  if (rsync && lines.size() >= 2) {
    head.lastLine = lines.back();
    --end;
  }
  SecureFile::writeAtomically(inputFile, joinLines(lines, 1, end), 0600, owner);
  return head;
}

EngineCommandLine::RestoreListHead EngineCommandLine::headFor(const std::string& inputFile, bool rsync,
                                                              const Context& context) {
  std::lock_guard lock(mutex_);
  if (const auto it = heads_.find(inputFile); it != heads_.end()) return it->second;
  RestoreListHead head = takeRestoreListHead(inputFile, rsync, context.inputFileOwner);
  if (head.taken) heads_.emplace(inputFile, head);
  return head;
}

std::vector<std::string> EngineCommandLine::restorePart(EngineArgumentTable table, const Context& context,
                                                        const std::string& inputFile) {
  table.remove(K::MUserAtServer);
  const bool rsync = context.serverType == 3;
  if (context.operationType == 3 && !context.checksumFilesValid) table.remove(K::MNoAuthArgument);

  std::string source;
  const bool oneFileVersion =
      (context.detailedType == 6 || context.detailedType == 7) && context.versionRestoreType == 1;
  if (oneFileVersion) {
    // One file's version: the list names it, so nothing is read.
    source = platform::format("%@/", context.userAtServer);
    useNoRelative(table);
    if (context.detailedType == 7)
      table.set(K::MTrashArgument, EngineArgumentTable::argument(K::MTrashArgument, ""));
  } else {
    RestoreListHead head = headFor(inputFile, rsync, context);
    if (head.root == kNoCommonRootMarker && !rsync) {
      head.root = "/";
      useNoRelative(table);
    }
    if (context.operationType == 2 && !rsync) {
      source = platform::format("%@/%@", context.userAtServer, head.root);
    } else if (context.operationType == 2) {
      // Rsync restores go through the local tunnel only; the plain form is never built.
      const bool nightly = head.root.find(kNightlyMarker) != std::string::npos;
      if (!nightly && head.lastLine == std::string("*")) {
        source = SSLTunnelConfiguration::moduleThroughTunnel(context.loggedUserName);
      } else {
        const std::string remote =
            nightly ? DKUtility::parentFolderAndFilePath(head.root).first : head.lastLine.value_or("");
        source = SSLTunnelConfiguration::moduleThroughTunnel(context.loggedUserName) + remote;
      }
      source += context.destinationForEngine;
    } else {
      source = platform::format("%@%@/%@", context.userAtServer, context.destinationForEngine, head.root);
    }
  }

  std::vector<std::string> list;
  if (context.detailedType == 3) list.push_back(EngineArgumentTable::argument(K::MTrashArgument, ""));
  const std::optional<std::string> restoreLocation = table.value(K::MRestoreLocation);
  table.remove(K::MRestoreLocation);
  for (auto& value : table.values()) list.push_back(std::move(value));
  if (rsync) list.push_back(std::string(kEndOfOptions));
  list.push_back(source);
  if (restoreLocation) list.push_back(*restoreLocation);
  return list;
}

}  // namespace velmor::daemon
