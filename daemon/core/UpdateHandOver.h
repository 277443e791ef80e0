// Hands a downloaded update over to the installer, one pass per 30-second tick. The request and the image
// come from the console user's own update folder and are read as that user's untrusted files: no link
// followed, regular files owned by that user, sizes capped. The image (<name>/<name>.deb, with its detached
// signature <name>.deb.sig) is copied into the root-only staging folder and the copy is checked against the
// signing key of the settings (Ed25519); with no key, a bad or missing signature or not exactly one image,
// the copy and the request are removed and nothing starts. The installer and the launch program run in
// place, each only when it and every folder above it belong to root and no one else may change them; the
// installer runs as root with the staged copy's path last, the launch program as the console user.
// A silent install waits while the application or a backup or restore of a known profile runs.
// Only from the tick's thread; the programs it starts are kept (and reaped) by this object.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Process;
}

namespace velmor::daemon {

class UpdateHandOver {
 public:
  struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
  };

  class Host {
   public:
    virtual ~Host() = default;
    // The user at the console now (not the login window); nullopt when there is none.
    virtual std::optional<User> consoleUser() = 0;
    // The application's executable runs, for any user.
    virtual bool isDunmeerApplictionRunning() = 0;
    // A backup or restore of a known profile runs.
    virtual bool isBackupOrRestoreOfKnownProfileRunning() = 0;
    // Tells the console user's monitor that an update is being installed.
    virtual void sendUpdateProgress(const std::string& profile) = 0;
    // The setup name of the service's version reply for the application name; empty when there is none.
    virtual std::string setupNameFromVersionReply(const std::string& /*applicationName*/) { return {}; }
  };

  struct Config {
    // The console user's update folder, a format taking that user's home ("UpdateFolder").
    std::string updateFolderFormat;
    // Root-only folder of the checked copy ("UpdateStagingFolder").
    std::string stagingFolder;
    std::string installerPath;      // "InstallerPath"
    std::string launchProgramPath;  // "LaunchProgramPath"
    // The application root folder: the installer's first argument and the place of "autoLaunchCheckfile.txt".
    std::string applicationRoot;
    std::string applicationFullName;
    std::string applicationName;
    // The PEM public key the image must be signed with ("UpdateSigningPublicKey"); none: no install.
    std::optional<std::string> signingPublicKey;

    // From the daemon's resource and settings.
    static Config fromResource();
  };

  static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
  static constexpr std::size_t kMaxSignatureBytes = 4 * 1024;
  static constexpr std::size_t kMaxImageBytes = std::size_t{512} << 20;

  // Requires: host outlives this object.
  UpdateHandOver(Host& host, Config config);
  ~UpdateHandOver();
  UpdateHandOver(const UpdateHandOver&) = delete;
  UpdateHandOver& operator=(const UpdateHandOver&) = delete;

  // One pass over the console user's request.
  void checkForUpdate();
  bool canProceedSilentInstalation();

  // A setup name is one plain file-name word: a letter or digit, then up to 63 of letters, digits, ".", "_", "-".
  static bool isValidSetupName(std::string_view name);
  // The program is a regular executable file, and it and every folder above it (links resolved) belong to
  // `owner` and are writable by no one else; a root-owned folder with the sticky bit counts as safe, since no
  // one else may replace the root-owned entries in it.
  static bool isTrustedProgram(const std::string& path, uid_t owner);

  // Waits until the programs started so far have ended (tests).
  void waitForPrograms();

 private:
  bool start(const std::string& path, const std::vector<std::string>& arguments, const std::optional<User>& user);
  std::string setupName();

  Host& host_;
  const Config config_;
  std::mutex programsMutex_;
  std::vector<std::unique_ptr<platform::Process>> programs_;
};

}  // namespace velmor::daemon
