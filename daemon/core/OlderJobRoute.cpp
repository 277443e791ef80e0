/*
 * Turns job messages into calls on job controllers and keeps the record of running jobs in step
 * with them. A message enters through checkForBackup, which either starts a new job or passes the
 * message to steer for a job already registered. A start goes through the factory, the CurrentJobs
 * file and the registry before the controller runs, and OperationFinishedForUser undoes the last
 * two when the job ends. The two state methods replay what registered jobs last reported to a
 * client's application. The checksum functions at the end stand apart and work on files alone.
 */
#include "daemon/core/OlderJobRoute.h"

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "platform/Bundle.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace older_job_route {

// A missing key and a value that is not a string both give an empty string, so a malformed message
// does not throw here.
std::string textOf(const nlohmann::json& job, const char* key) {
  const auto it = job.find(key);
  return it != job.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isBackupKind(std::string_view kind) { return kind == "IntBackup" || kind == "IntLocalBackup"; }

// The content of a file, or nullopt when it cannot be read (never through a link).
std::optional<std::string> checksumOf(const std::string& path) {
  return platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
}

// Both files must be readable: two missing files do not count as equal.
bool equalPair(const std::string& first, const std::string& second) {
  const auto a = checksumOf(first);
  const auto b = checksumOf(second);
  return a && b && *a == *b;
}

bool writeChecksum(const std::string& path, const std::string& digest) {
  const auto status = platform::SecureFile::writeAtomically(path, digest, 0600);
  if (!status) DaemonTrace::daemon("Could not write the checksum file " + path + ": " + status.message());
  return status.ok();
}

}  // namespace older_job_route

using namespace older_job_route;

OlderJobRoute::OlderJobRoute(OlderJobRegistry& registry, Host host, CurrentJobsFile currentJobs)
    : registry_(registry), host_(std::move(host)), currentJobs_(std::move(currentJobs)) {}

// Messages that are not objects, carry an invalid account name or name an unknown job type are
// dropped without an answer. The rest either start a job or fall through to steer.
void OlderJobRoute::checkForBackup(const Json& job) {
  if (!job.is_object()) return;
  std::string kind = textOf(job, "JobType");
  const std::string profile = textOf(job, "Profile");
  const std::string account = textOf(job, "UserName");
  const std::string state = textOf(job, "State");
  if (!UserDS::isValidName(account)) return;

  const bool start = state == "Start";
  if (isBackupKind(kind)) {
    // Only the presence of the key counts, not its value, and the restart flag is cleared even if
    // this message ends up starting nothing.
    const bool reset = job.contains("ResetBackupFlag");
    if (reset) {
      backupWillRestart_.store(false);
      DaemonTrace::dedup("ResetBackupFlag as restarting the backup");
    }
    // One account runs one backup at a time, online or local. With "IntLocalBackup" listed, a
    // "Start" for "IntBackup" is not begun; it falls through to steer, which has no branch for
    // "Start", so nothing happens.
    const bool backupListed = registry_.find(account, "IntBackup") || registry_.find(account, "IntLocalBackup");
    // Without the host callback, no core backup is assumed to be running.
    const bool running = host_.isAnyBackupRunning && host_.isAnyBackupRunning(account, profile);
    if (start && !backupListed && !running) {
      if (backupWillRestart_.load() && !reset) {
        if (host_.sendToApplicationOfProfile)
          host_.sendToApplicationOfProfile(ClientLinkMessage::make("BackupWillRestart"), kTagApplication, profile,
                                           account);
        DaemonTrace::dedup("Skipping backup as backup is about to restart");
        return;
      }
      // A drive the person refused never gets a job; the watching browsers hear that nothing runs.
      if (kind == "IntLocalBackup" && isLocalDriveRefused(profile, textOf(job, "DriveName"))) {
        if (host_.stopProgressChannel) host_.stopProgressChannel("Backup", "2", profile, account);
        return;
      }
      startLegacyJob(job, profile, account);
      return;
    }
  } else if (kind == "IntRestore" || kind == "LocalIntRestore" || kind == "VersionRestore") {
    // A version restore shares the registry slot of "IntRestore", so the two exclude each other
    // and are steered alike. The message itself is passed on unchanged, so the factory still sees
    // "VersionRestore".
    if (kind == "VersionRestore") kind = "IntRestore";
    if (start && !registry_.find(account, kind)) {
      startLegacyJob(job, profile, account);
      return;
    }
  } else {
    return;
  }
  steer(job, kind, account);
}

bool OlderJobRoute::isLocalDriveRefused(std::string_view profile, std::string_view driveName) {
  const auto owner = OperationProfile::forName(profile);
  const std::string folder = platform::Bundle::main().localizedValue("ApplicationSupportFolderPath").value_or("");
  if (!owner || folder.empty() || driveName.empty()) return false;
  // The localized folder value is a format that takes the owner's home directory, so the list is
  // looked up per profile.
  const std::string path =
      platform::Paths::standardize(platform::format(folder, owner->home) + "/localDrivesPermissions.plist");
  const auto list = ProfileFileReader::readDictionary(*owner, path);
  if (!list) return false;
  const auto entry = list->find(std::string(driveName));
  // Only a scalar equal to 0 refuses the drive. A drive that is not listed, or whose entry is an
  // array or dictionary, is allowed, and the default of 1 makes a value without a usable number
  // count as allowed.
  return entry != list->end() && (entry->second.isInteger() || entry->second.isBool() || entry->second.isReal() ||
                                  entry->second.isString()) &&
         entry->second.intValue(1) == 0;
}

void OlderJobRoute::UserpauseState(std::string_view account, std::string_view profile) {
  if (!UserDS::isValidName(account) || !host_.sendToApplicationOfProfile) return;
  auto send = [&](const Json& message) { host_.sendToApplicationOfProfile(message, kTagApplication, profile, account); };
  for (const auto& kind : registry_.kindsForAccount(account)) {
    if (kind == "IntRestore" || kind == "LocalIntRestore") continue;
    // The kinds are a snapshot, so a job may have left the registry since and find can return
    // null.
    const auto controller = registry_.find(account, kind);
    if (!controller || !isJobOfProfile(*controller, profile)) continue;
    if (controller->isPaused()) {
      // A paused job that kept no message sends nothing. Otherwise the kept progress goes out in
      // its paused form.
      if (const auto kept = controller->pauseStateMessage()) send(kept->paused().toJson());
    } else if (kind == "IntLocalBackup" && controller->hasWifiSmallFilesTransferStarted()) {
      // The job's own kind and account: the profile's application shows this job.
      send(JobProgressMessage{"", kind, "Start", std::string(account)}.toJson());
    }
  }
}

bool OlderJobRoute::isJobOfProfile(const OlderJobController& job, std::string_view profile) {
  const std::string own = job.profileName();
  // A job without a profile name matches every profile.
  return own.empty() || own == profile;
}

// Sends two messages per retrying job: first its last known state, or a plain "Start" if none was
// kept, then "Retry". The order lets the application know the job before it is told about the
// retry.
void OlderJobRoute::UserRetryState(std::string_view account, std::string_view profile) {
  if (!UserDS::isValidName(account) || !host_.sendToApplicationOfProfile) return;
  for (const auto& kind : registry_.kindsForAccount(account)) {
    const auto controller = registry_.find(account, kind);
    if (!controller || !controller->isRetrying() || !isJobOfProfile(*controller, profile)) continue;
    std::string reported = kind;
    // Only the reported name changes; the job stays registered under "IntRestore".
    if (kind == "IntRestore" && controller->isLocalDiskRestore()) reported = "IntLocalRestore";
    const auto kept = controller->stateMessage();
    const JobProgressMessage first =
        kept && !kept->State.empty() ? *kept : JobProgressMessage{"", reported, "Start", std::string(account)};
    host_.sendToApplicationOfProfile(first.toJson(), kTagApplication, profile, account);
    const JobProgressMessage retry{"", reported, "Retry", std::string(account)};
    host_.sendToApplicationOfProfile(retry.toJson(), kTagApplication, profile, account);
  }
}

// The order matters: the factory's checks come first, then the file record, then the registry,
// then the start. A refusal at either of the first two steps drops the controller before anything
// is registered or running.
void OlderJobRoute::startLegacyJob(const Json& job, const std::string& profile, const std::string& account) {
  if (!factory_) {
    if (host_.notAvailable) host_.notAvailable("older job controllers");
    return;
  }
  std::string why;
  const auto controller = factory_->controllerForStart(job, &why);
  if (!controller) {
    DaemonTrace::daemon("BackupRestore start refused: " + why);
    return;
  }
  // The name comes from the controller's start values, not from the message, and the same name is
  // used for the file and the registry so that both can be cleared with one kind later.
  const std::string jobName = controller->startValues().kind.jobName();
  if (!writeDaemonJobforUser(account, jobName, profile)) {
    DaemonTrace::daemon("BackupRestore start refused: the job could not be recorded in CurrentJobs");
    return;
  }
  // A local backup that may run starts with no ejected disk of an earlier one on record.
  if (jobName == "IntLocalBackup" && host_.withState)
    host_.withState([](OlderJobState& s) { s.mIsDiskEjectedWhileBackupIsInprogress = false; });
  // Registered before it starts, so a job that ends at once is already there to be removed; the
  // other order could leave a finished job listed and block later starts.
  registry_.add(account, jobName, controller);
  controller->start();
}

// Acts on a job already registered under this account and kind. States not handled below, "Start"
// among them, are ignored, as are "Pause" and "Resume" for restores.
void OlderJobRoute::steer(const Json& job, const std::string& kind, const std::string& account) {
  const auto controller = registry_.find(account, kind);
  if (!controller) return;
  // A job that belongs to another profile is left alone, even for "Stop". A job without a profile
  // name accepts the message from any profile.
  if (const std::string owner = controller->profileName(); !owner.empty() && owner != textOf(job, "Profile")) return;
  const std::string state = textOf(job, "State");
  if (state == "Stop") {
    // Recorded before the stop, and even when the controller does not respond to one. The next
    // local backup that starts clears the mark.
    if (kind == "IntLocalBackup" && job.contains("isDiskEjectedWhileBackupIsInProgress") && host_.withState)
      host_.withState([](OlderJobState& s) { s.mIsDiskEjectedWhileBackupIsInprogress = true; });
    if (!controller->respondsToStop()) return;
    if (kind == "IntBackup" && job.contains("BackupSetChanged")) {
      controller->setBackupSetChange(true);
      // The flags are read and cleared inside the callback, while the controller is told after it
      // returns. Verify-now wins: if it was pressed, it is used up here and the exclusion flag
      // stays as it was, even if the message holds "excludeSettingsModified".
      bool verifyNow = false;
      bool excludeModified = false;
      if (host_.withState)
        host_.withState([&](OlderJobState& s) {
          verifyNow = s.isVerifyNowButtonPressed;
          if (verifyNow) {
            s.isVerifyNowButtonPressed = false;
          } else if (job.contains("excludeSettingsModified")) {
            excludeModified = true;
            s.isExcludeSettingsModified = false;
          }
        });
      if (verifyNow) controller->setVerifyNow(true);
      if (excludeModified) controller->setExcludeSettingsModified(true);
    } else if (kind == "IntLocalBackup" && job.contains("isBackupStoppedDueToTimer")) {
      controller->setStoppedByTimer(true);
    }
    // Comes after the setters above, so the controller already knows why it is stopping.
    controller->stop();
  } else if (state == "Pause" && isBackupKind(kind)) {
    controller->pause();
  } else if (state == "Resume" && isBackupKind(kind)) {
    controller->resume();
  } else if (state == "BandwidthChanged" && kind == "IntBackup") {
    const auto value = job.find("Bandwidthvalue");
    if (value == job.end()) return;
    // A string is used as it is, since dump would add quotes around it; a number such as 50
    // becomes the text "50".
    controller->bandwidthChanged(value->is_string() ? value->get<std::string>() : value->dump());
  }
}

bool OlderJobRoute::writeDaemonJobforUser(std::string_view account, std::string_view ofType,
                                          std::string_view ofprofile) {
  if (!UserDS::isValidName(account) || ofType.empty()) return false;
  bool written = false;
  const bool ok = currentJobs_.update([&](platform::PlistDict& jobs) {
    // Creates a null value for an account not yet listed, which the next line turns into an empty
    // dictionary. Recording "IntBackup" for profile p then gives account → {"IntBackup": p}, and a
    // later kind is added beside it.
    auto& value = jobs[std::string(account)];
    if (value.isNull()) value = platform::PlistDict{};
    auto* kinds = value.asDict();
    if (!kinds) return;  // the coordinator's layout: its entries stay
    (*kinds)[std::string(ofType)] = std::string(ofprofile);
    written = true;
  });
  // Both are needed: the file update can succeed although the callback left the account's entry
  // alone.
  return ok && written;
}

// An account or kind that is not listed is no error. The result reports the file update alone; the
// registry entry goes even if that update failed.
bool OlderJobRoute::OperationFinishedForUser(std::string_view account, std::string_view ofType,
                                             std::string_view atProfile) {
  if (!UserDS::isValidName(account)) return false;
  const bool ok = currentJobs_.update([&](platform::PlistDict& jobs) {
    const auto it = jobs.find(std::string(account));
    if (it == jobs.end()) return;
    auto* kinds = it->second.asDict();
    if (!kinds) return;
    kinds->erase(std::string(ofType));
    // With "IntBackup" and "IntLocalBackup" listed, the first to finish leaves the account in
    // place and the second removes it.
    if (kinds->empty()) jobs.erase(it);
  });
  // Must precede the callback: work that resumes there would otherwise still find the finished
  // backup listed.
  registry_.remove(account, ofType);
  if (ofType == "IntBackup" && host_.onlineBackupCompleted) host_.onlineBackupCompleted(account, atProfile);
  return ok;
}

// The key path is used as a plain prefix: "/k/a" gives the key file "/k/aENCL" and the checksum
// file "/k/aENCLTEMP.chk". Both files are attempted even if the first write fails, and the result
// is true only if both succeeded.
bool OlderJobRoute::createTempCheckSums(std::string_view account, const std::string& keyPath,
                                        const std::string& rootUserFolder) {
  if (!UserDS::isValidName(account) || keyPath.empty() || rootUserFolder.empty()) return false;
  const std::string name(account);
  const bool key = writeChecksum(keyPath + "ENCLTEMP.chk", DKUtility::md5HashOfFilePath(keyPath + "ENCL"));
  // The second checksum is of the account name itself, not of a file.
  const bool user = writeChecksum(rootUserFolder + "/" + name + "temp.chk", DKUtility::md5HashOfString(name));
  return key && user;
}

// Compares stored checksum files and hashes nothing, so the answer reflects the key as it was when
// createTempCheckSums last ran. An unreadable file on either side makes it false.
bool OlderJobRoute::validateCheckSums(std::string_view account, const std::string& keyPath,
                                      const std::string& rootUserFolder) {
  if (!UserDS::isValidName(account) || keyPath.empty() || rootUserFolder.empty()) return false;
  const std::string name(account);
  return equalPair(keyPath + "ENCL.chk", keyPath + "ENCLTEMP.chk") &&
         equalPair(rootUserFolder + "/" + name + ".chk", rootUserFolder + "/" + name + "temp.chk");
}

}  // namespace velmor::daemon
