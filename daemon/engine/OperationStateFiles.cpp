/*
 * Turns a pause flag or a quota change into the full text of a small account file and swaps that
 * file in. Both public calls check the account name first, since it goes into the lookup of a
 * configured path, and both end in writeDaemonFile, which writes only after the folder check has
 * passed. The quota update reads the old file before writing, so its result rests on what that
 * read returned.
 */
#include "daemon/engine/OperationStateFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace state_files_detail {

constexpr unsigned kSharedFileMode = 0644;
constexpr double kQuotaUnit = 1048576.0;

// The file's folder, made when missing; only a real folder that the daemon owns and no one else may write,
// so nobody can swap the file between the write and the rename.
bool isDaemonOwnedFolder(const std::string& file) {
  // The result of making the folder is not looked at, because the lstat below decides. Being
  // lstat, it sees a link as a link, which fails S_ISDIR. Mode 0755 passes (0755 & 022 is 0),
  // while 0775 leaves 020 and is refused.
  const std::string folder = platform::Paths::parent(file);
  createDirectoryHierarchyAtPath(folder);
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool writeDaemonFile(const std::string& path, std::string_view bytes) {
  return isDaemonOwnedFolder(path) &&
         platform::SecureFile::writeAtomically(path, bytes, kSharedFileMode).ok();
}

// A quota figure as stored: a number as it is, a text scrambled; anything else and a missing key read 0.
double quotaFigure(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return 0;
  const platform::PlistValue& value = found->second;
  if (value.isInteger() || value.isReal()) return value.doubleValue();
  const std::string* text = value.asString();
  if (!text) return 0;
  const std::string plain = decryptedString(*text);
  // from_chars skips neither blanks nor a plus sign, so both are stepped over here: " +12.5"
  // starts at "1" and gives 12.5. Text after the number is ignored, and a number out of range
  // reads 0.
  std::size_t start = plain.find_first_not_of(" \t\n");
  if (start == std::string::npos) return 0;
  if (plain[start] == '+') ++start;
  double number = 0;
  const auto [end, ec] = std::from_chars(plain.data() + start, plain.data() + plain.size(), number);
  return ec == std::errc() ? number : 0;
}

}  // namespace state_files_detail

bool OperationStateFiles::writePauseState(std::string_view userName, bool paused) {
  using namespace state_files_detail;
  if (!isValidAccountName(userName)) return false;
  const auto folder = ConfiguredPath::forKey("RootUserFolder", {userName});
  if (!folder) return false;
  return writeDaemonFile(platform::Paths::join(*folder, "pause.txt"),
                         platform::format("%ld", static_cast<long>(paused ? 1 : 0)));
}

bool OperationStateFiles::updateQuotaDetails(std::string_view userName, double bytes) {
  using namespace state_files_detail;
  if (!isValidAccountName(userName)) return false;
  const auto path = ConfiguredPath::forKey("UserDetailsPath", {userName});
  if (!path) return false;
  platform::PlistDict details;
  if (auto read = platform::PropertyList::readDictionary(*path)) details = std::move(*read);
  const double total = quotaFigure(details, "TOTALQUOTASIZE");
  double used = quotaFigure(details, "USEDQUOTASIZE");
  // from_chars accepts "nan", and a NaN would survive every later addition.
  if (!(used > 0)) used = 0;  // NaN as well
  // For example, a stored 100 and 5,242,880 new bytes give 105, written as "105.000000" before
  // scrambling.
  used += bytes / kQuotaUnit;
  details["USEDQUOTASIZE"] = encryptedString(platform::format("%lf", used));
  details["TOTALQUOTASIZE"] = encryptedString(platform::format("%lf", total));
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(std::move(details)));
  // Empty XML counts as a failure, so the old file stays instead of being replaced by an empty
  // one.
  return !xml.empty() && writeDaemonFile(*path, xml);
}

}  // namespace velmor::daemon
