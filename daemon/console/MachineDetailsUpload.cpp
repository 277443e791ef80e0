/*
 * Sums up an account's stored size, last backup time and file counts in a small XML file and hands
 * it to an uploader. SystemInfoUpdate drives the work: it settles the computer's folder name, asks
 * the record database for the size, reads what the last backup left in the session folder, and
 * writes the XML there. A second copy in a staging folder is what gets uploaded, and a final walk
 * narrows the modes of the session tree. The uploader can be replaced through the constructor; the
 * default one sets up the shared log controller before each upload.
 */
#include "daemon/console/MachineDetailsUpload.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/RemoteFolderName.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/OnlineLogController.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace machine_details_detail {

// Each input character is looked at once, so the "&" of an inserted entity is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Bytes outside the five special characters pass through
// unchanged, which keeps UTF-8 text whole.
std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Accepts a count stored as an integer or as decimal text. The text must be used up to its end:
// "12" gives 12, while "12a" and an empty string give nullopt, and the caller then leaves the
// element out.
std::optional<std::int64_t> countValue(const platform::PlistDict& counts, const char* key) {
  const auto it = counts.find(key);
  if (it == counts.end()) return std::nullopt;
  if (it->second.isInteger()) return it->second.intValue();
  if (!it->second.isString()) return std::nullopt;
  const std::string& text = it->second.stringValue();
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0') return std::nullopt;
  return value;
}

// The controller is shared and keeps what it is given, so the settings are all put in place before
// backupSessionFile starts the upload.
void defaultUpload(const MachineDetailsUpload::UploadSettings& settings,
                   const velmor::SessionUploadDescription& description) {
  auto& controller = velmor::OnlineLogController::SharedOnlineLogController();
  controller.SetUserName(settings.userName);
  controller.SetPassword(settings.password);
  controller.SetServerIP(settings.server);
  velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(
      platform::format("SystemInfoUpdate:%@", settings.port), false);
  controller.SetPort(settings.port);
  controller.SetExecuterPath(settings.utilityPath);
  controller.SetZTSUser(settings.isZTS);
  controller.SetDefaultKeyFlag(settings.isDefaultKey);
  controller.SetPrivateKeyPath(settings.privateKeyPath);
  // Set per upload: the profile of daemon start-up may no longer be the console's.
  controller.setProfileName(settings.profileName);
  controller.backupSessionFile(description);
}

// Callback of the nftw walk in restrictTreeToRoot. It returns 0 even for an entry it cannot open
// or examine, because another value would end the walk and leave the remaining entries with their
// old modes.
int restrictOne(const char* path, const struct stat*, int type, struct FTW*) {
  // Links are left as they are and never followed.
  if (type == FTW_SL || type == FTW_SLN) return 0;
  // O_NOFOLLOW makes the open fail if the entry has become a link since the walk saw it, and
  // O_NONBLOCK keeps a FIFO without a writer from blocking the daemon. The type check and the mode
  // change then both act on this descriptor, not on the path a second time.
  platform::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode))
    ::fchmod(fd.get(), 0700);
  else if (S_ISREG(st.st_mode))
    ::fchmod(fd.get(), 0600);
  return 0;
}

std::string configValue(std::string_view key) { return platform::Bundle::main().localizedValue(key).value_or(""); }

}  // namespace machine_details_detail

using namespace machine_details_detail;

MachineDetailsUpload::MachineDetailsUpload(Uploader uploader)
    : uploader_(uploader ? std::move(uploader) : Uploader(defaultUpload)) {}

std::string MachineDetailsUpload::recordFormOfServerPath(std::string_view path, bool escapeBackslashes) {
  return RecordPathForms::lookupForm(path, escapeBackslashes);
}

double MachineDetailsUpload::getRemoteFolderSizeFromLDB(std::string_view folderPath, std::int64_t* count,
                                                        std::string_view account) {
  // Without a record folder the result is 0 and count is not written, so the caller has to
  // initialise it.
  const auto folder = RecordDatabasePaths::folder(account);
  if (!folder) return 0;
  velmor::VDDatabaseWrapper wrapper;
  // The factor is 1/1024 and turns bytes into KiB: 1536 bytes give 1.5.
  return wrapper.getFolderSize(*folder, folderPath, count, std::string(account), false, nullptr) * 0.0009765625;
}

std::string MachineDetailsUpload::machineDetailsXml(std::string_view sizeText, std::string_view lastBackup,
                                                    const platform::PlistDict& counts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>" +
                    escapeXml(sizeText) + "</QuotaSize> <LastBackup>" + escapeXml(lastBackup) + "</LastBackup> ";
  // A fixed list of names sets the order, and a count that is missing or unreadable leaves no
  // element behind. The names are literals and the values integers, so neither needs escaping.
  for (const char* key : {"FileCount", "SuccessCount", "FailureCount", "AlreadyPresent"})
    if (const auto value = countValue(counts, key))
      xml += platform::format("<%@>%lld</%@>", key, *value, key);
  return xml + "</machinedetails>";
}

void MachineDetailsUpload::restrictTreeToRoot(const std::string& folder) {
  struct stat st {};
  // The starting folder is checked with lstat, so a link in its place is not walked. The walk
  // itself uses FTW_PHYS for the same reason and keeps at most 16 descriptors open.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::nftw(folder.c_str(), restrictOne, 16, FTW_PHYS);
}

void MachineDetailsUpload::SystemInfoUpdate(std::string_view account, const Context& context) {
  // The name becomes part of file paths and database names below, so it is checked before anything
  // else uses it.
  if (!velmor::isValidAccountName(account)) return;
  const std::string name(account);
  // 1
  const std::string password = AccountFacts::passwordForAccount(account, context.consoleUser).value_or("");
  const auto server = RecordDatabaseDetails::valueForKey(account, "Server IP");
  bool isZTS = false;
  // The presence of the last-login account's details file decides the flag; its content is not
  // read. The flag later selects the path form for the size query and the utility for the upload.
  if (velmor::isValidAccountName(context.lastLoginAccount))
    if (const auto zts = ConfiguredPath::forKey("ZtsUserDetails", {context.lastLoginAccount})) {
      struct stat st {};
      isZTS = ::stat(zts->c_str(), &st) == 0;
    }
  // 2: the multiple-computer entry, a name the users' programs wrote: one plain component or none.
  std::string folderName;
  if (const auto state = ConfiguredPath::forKey("MultiplePCStateFilePath"))
    if (const auto root = platform::LockedPlist::read(*state))
      if (const auto entry = root->find(name); entry != root->end() && entry->second.isDict()) {
        const auto* enabled = entry->second.find("EnableMultipleMacBackupKey");
        const auto* folder = entry->second.find("MultipleMacFolderName");
        // The switch must be the text "1"; an integer 1 does not count. A folder name that is not
        // a single component is ignored, as if there were no entry.
        if (enabled && enabled->isString() && enabled->stringValue() == "1" && folder && folder->isString() &&
            velmor::isSinglePathComponent(folder->stringValue()))
          folderName = folder->stringValue();
      }
  // Taken before the fallback name is worked out below, so a computer without an entry is measured
  // from "/", the whole account, while an entry "Studio" gives "/Studio".
  const std::string serverFolder = folderName.empty() ? "/" : "/" + folderName;
  // 3
  std::int64_t count = 0;
  const double kib = getRemoteFolderSizeFromLDB(recordFormOfServerPath(serverFolder, isZTS), &count, account);
  // 4
  if (folderName.empty()) {
    folderName = velmor::getRemoteFolderName(context.computerName);
    // Drops the four characters of the suffix, so "Desk_MAC" becomes "Desk".
    if (folderName.ends_with("_MAC")) folderName.resize(folderName.size() - 4);
  }
  // The fallback name has not been checked yet, and it is about to be joined into local paths and
  // the upload's target folder.
  if (!velmor::isSinglePathComponent(folderName)) return;
  const auto userFolder = RecordDatabasePaths::forAccount("RootUserFolder", account);
  if (!userFolder) return;
  const std::string sessionUpload = platform::Paths::join(*userFolder, "SessionUpload");
  const std::string folder = platform::Paths::join(sessionUpload, folderName);
  // 5
  const auto lastBackup = platform::SecureFile::readAll(platform::Paths::join(folder, "BackupTime.txt"),
                                                        platform::SecureFile::kSmallFileBytes);
  // The update ends here when the last backup left no readable time, before anything is written or
  // uploaded.
  if (!lastBackup) return;
  // 6
  platform::PlistDict counts;
  // A missing or unreadable plist leaves counts empty, and the XML is then written without count
  // elements.
  if (auto read = platform::LockedPlist::read(platform::Paths::join(folder, "FileCountInfo.plist"))) counts = *read;
  // Undoes the division in getRemoteFolderSizeFromLDB: 1.5 KiB is 1536 bytes again. Both steps
  // scale by a power of two, so the fraction is not rounded.
  const auto bytes = static_cast<std::uint64_t>(kib * 1024);
  const std::string xml = machineDetailsXml(velmor::DKUtility::formatedFileSizeAsString(bytes), *lastBackup, counts);
  const std::string xmlName = folderName + ".xml";
  platform::SecureFile::writeAtomically(platform::Paths::join(folder, xmlName), xml, 0600);
  // The text file holds just the XML's name with a "/" in front, and is written after the XML it
  // names.
  platform::SecureFile::writeAtomically(platform::Paths::join(folder, "SystemInfoUpdate.txt"), "/" + xmlName, 0600);
  // 7-9
  if (!AccountFacts::isMagicFileExists()) {
    const int type = velmor::DaemonServices::shared()->typeOfUser(account);
    UploadSettings settings;
    settings.userName = name;
    settings.password = password;
    settings.server = server ? server->stringValue() : "";
    settings.port = context.port;
    settings.utilityPath = configValue(type == 1 || type == 2 ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
    // Replaces the choice made just above: the account type matters only when isZTS is set.
    if (!isZTS) settings.utilityPath = configValue("SchedulerExecuterPath");
    settings.isZTS = isZTS;
    settings.isDefaultKey = AccountFacts::isDefaultKeySetForUser(account);
    settings.privateKeyPath = RecordDatabasePaths::privateKeyFile(account);
    settings.profileName = context.consoleUser;
    // The upload removes the folder it is given when it ends: it gets a copy of the two files, so the
    // last backup's files stay for the next update.
    const std::string staging = platform::Paths::join(sessionUpload, ".MachineDetails/" + folderName);
    std::error_code ec;
    std::filesystem::create_directories(staging, ec);
    platform::SecureFile::writeAtomically(platform::Paths::join(staging, xmlName), xml, 0600);
    platform::SecureFile::writeAtomically(platform::Paths::join(staging, "SystemInfoUpdate.txt"), "/" + xmlName, 0600);
    // The description names the text file to start from, the target folder on the server, and the
    // staging folder with a trailing "/".
    uploader_(settings, {platform::Paths::join(staging, "SystemInfoUpdate.txt"),
                         "/backup_restore_logs_do_not_delete/" + folderName, staging + "/"});
  }
  // 10: the tree is root's; no program of the console user reads it.
  restrictTreeToRoot(sessionUpload);
}

}  // namespace velmor::daemon
