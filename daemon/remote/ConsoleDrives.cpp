#include "daemon/remote/ConsoleDrives.h"

#include <sys/stat.h>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace drives_detail {

// A drive is one folder name of the volumes root, without control characters.
bool isDriveName(const std::string& name) {
  if (!platform::Paths::isSingleComponent(name) || name.size() > 255) return false;
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace drives_detail

using namespace drives_detail;

ConsoleDrives::ConsoleDrives(PageCommandContext context, Host host) : context_(std::move(context)), host_(std::move(host)) {}

bool ConsoleDrives::writeUserFile(const std::string& path, const std::string& bytes) const {
  if (!context_.profile) return false;
  const platform::ProfileFiles::Profile owner{platform::Paths::standardize(context_.profile->home), context_.profile->uid,
                                              context_.profile->gid};
  return platform::ProfileFiles::writeAtomically(owner, path, bytes) == 0;
}

std::string ConsoleDrives::destinationDriveName() const {
  const auto path = context_.accountFile("DestinationDrivePath");
  if (!path) return {};
  const auto text = ProfileFileReader::readText(*context_.profile, *path);
  return text ? platform::Paths::lastComponent(trimmedLine(*text)) : std::string();
}

std::string ConsoleDrives::localDriveUsedSpace() const {
  const auto path = context_.accountFile("LocalDriveUsedSpace");
  const auto text = path ? ProfileFileReader::readText(*context_.profile, *path) : std::nullopt;
  return text ? trimmedLine(*text) : std::string("0");
}

bool ConsoleDrives::setLocalBackupDrive(const std::string& driveName) {
  DaemonTrace::remote(platform::format("Log channel. setdrive: %@ %@", driveName.substr(0, 256), context_.traceTail()));
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  const std::string drive = volumes + "/" + driveName;
  if (!isDriveName(driveName) || !context_.onMountedVolume(drive)) {
    DaemonTrace::remote(platform::format("Log channel. drive %@ refused: not a volume mounted now. %@",
                                         driveName.substr(0, 256), context_.traceTail()));
    return false;
  }
  const auto drivePath = context_.accountFile("DestinationDrivePath");
  if (!drivePath || !writeUserFile(*drivePath, drive)) {
    DaemonTrace::remote("Log channel. drive file not written. " + context_.traceTail());
    return false;
  }

  // The permission marker follows the drive's entry in the permissions list; without one it stays.
  const std::string permissions =
      platform::Paths::join(platform::Paths::parent(platform::Paths::parent(*drivePath)), "localDrivesPermissions.plist");
  if (const auto list = ProfileFileReader::readPropertyList(*context_.profile, permissions))
    if (const platform::PlistValue* state = list->find(driveName))
      if (const auto marker = context_.accountFile("DestinationDrivePermissionCheck")) {
        if (state->intValue(state->boolValue() ? 1 : 0) == 1) {
          writeUserFile(*marker, "");
        } else {
          const platform::FileIdentity identity(context_.user());
          struct stat info {};
          if (identity.ok() && ::lstat(marker->c_str(), &info) == 0) platform::SecureFile::remove(*marker);
        }
      }

  if (const auto state = ConfiguredPath::forKey("MultiplePCStateFilePath")) {
    const std::string account = context_.account;
    const bool changed = platform::LockedPlist::update(*state, [&](platform::PlistDict& table) {
      platform::PlistValue& entry = table[account];
      platform::PlistDict values = entry.asDict() ? *entry.asDict() : platform::PlistDict();
      values["EnableMultipleMacBackupKey"] = "1";
      values["LocalBackupPath"] = driveName;
      entry = platform::PlistValue(std::move(values));
    });
    if (!changed) DaemonTrace::remote("Log channel. multiple-computer state not written. " + context_.traceTail());
  }

  if (context_.sendToApplication)
    context_.sendToApplication(
        PageCommandContext::remoteManage(
            {{"profile", context_.profileName}, {"UserName", context_.account}, {"ChannelType", "LogChannel"}}),
        kTagApplication);
  const bool running = host_.isApplicationRunning && host_.isApplicationRunning(context_.profileName);
  if (!running && host_.uploadLocalBackupQuota) host_.uploadLocalBackupQuota(context_.account, context_.profileName);
  return true;
}

}  // namespace velmor::daemon
