// The update hand-over over one table of requests: what starts (the installer with which arguments, the
// launch program as which user), what is written and sent, whether the request stays, and the trace line.
// The console user is "nobody", whose update folder lies in a temporary home; the two programs are recording
// stand-ins in root's folders. Needs root (files of another user, a program run as that user).
#include "daemon/core/UpdateHandOver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "daemon/core/DaemonTrace.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingProgram.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempDir.h"

namespace update_hand_over_test {

using velmor::daemon::DaemonTrace;
using velmor::daemon::UpdateHandOver;
namespace fs = std::filesystem;

// Answers from plain fields, which a test may change between two ticks to change what the same
// hand-over finds.
class FakeHost : public UpdateHandOver::Host {
 public:
  std::optional<UpdateHandOver::User> user;
  bool applicationRunning = false;
  bool backupRunning = false;
  std::string versionReply;
  std::vector<std::string> progressSentTo;

  std::optional<UpdateHandOver::User> consoleUser() override { return user; }
  bool isDunmeerApplictionRunning() override { return applicationRunning; }
  bool isBackupOrRestoreOfKnownProfileRunning() override { return backupRunning; }
  void sendUpdateProgress(const std::string& profile) override { progressSentTo.push_back(profile); }
  // Leaves the reply it is given aside and returns the field; empty stands for a reply without a
  // setup name.
  std::string setupNameFromVersionReply(const std::string&) override { return versionReply; }
};

// The daemon's trace lines while it lives.
class TraceCapture {
 public:
  // The sink holds a pointer to this object, so a capture has to stay where it was made for as
  // long as it is set.
  TraceCapture() {
    DaemonTrace::setSink([this](velmor::daemon::TraceKind, std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += std::string(line) + "\n";
    });
  }
  // Takes the sink away before the mutex and the text it writes to are destroyed.
  ~TraceCapture() { DaemonTrace::setSink({}); }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Good signs the image's own bytes and Bad signs the bytes with an "x" added. Missing and NoKey
// both leave the signature file out; NoKey also takes the key out of the configuration.
enum class Signature { Good, Bad, Missing, NoKey };

// Why the hand-over cannot be tried here; nullopt when it can.
std::optional<std::string> whyNot() {
  if (::geteuid() != 0) return "needs root: the console user's files belong to another user";
  if (!platform::Paths::idsForUser("nobody")) return "no user nobody";
  return std::nullopt;
}

// One console user with an update folder, the two stand-in programs and the hand-over's configuration.
class Rig {
 public:
  Rig() {
    // The result is used unchecked below, so a test calls whyNot before it makes a Rig.
    const auto ids = platform::Paths::idsForUser("nobody");
    // Every user may pass through the temporary root, as through /usr.
    ::chmod(dir_.path().c_str(), 0755);
    const std::string home = dir_.file("home");
    fs::create_directories(home);
    // Set before ownByUser is called, which takes the user and group ids from here.
    host_.user = UpdateHandOver::User{"nobody", ids->first, ids->second, home};
    updateFolder_ = home + "/.local/share/velmor/Update";
    fs::create_directories(updateFolder_);
    ownByUser(home);
    // The %@ takes the place of the home folder: filled in, this is the same path as
    // updateFolder_.
    config_.updateFolderFormat = "%@/.local/share/velmor/Update";
    // Unlike the application root, this folder is not created here, so the mode 0700 checked in
    // the table test comes from the hand-over.
    config_.stagingFolder = dir_.file("var/lib/velmor/update");
    config_.installerPath = installer_.path();
    config_.launchProgramPath = launcher_.path();
    config_.applicationRoot = dir_.file("var/lib/velmor");
    fs::create_directories(config_.applicationRoot);
    config_.applicationFullName = "Velmor";
    config_.applicationName = "Velmor";
    config_.signingPublicKey = key_.publicKeyPem();
  }

  // Everything below the path belongs to the console user.
  void ownByUser(const std::string& path) const {
    // lchown changes a link itself and not the file it leads to. The recursive walk below leaves
    // out its starting path, so that one is done here.
    ASSERT_EQ(::lchown(path.c_str(), host_.user->uid, host_.user->gid), 0);
    // symlink_status does not follow links, so a link to a folder ends here like a plain file.
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ASSERT_EQ(::lchown(entry.path().c_str(), host_.user->uid, host_.user->gid), 0);
  }

  // The file is written by root with mode 0600, so ownByUser has to follow before it counts as the
  // console user's request.
  void writeRequest(const std::string& installType) const {
    ASSERT_TRUE(platform::PropertyList::writeFile(updateFolder_ + "/checkfile.plist",
                                                  platform::PlistValue(platform::PlistDict{{"InstallType", installType}}),
                                                  0600));
  }
  // The image <name>/<name>.deb with its signature as the monitor leaves it.
  void writeImage(const std::string& name, Signature signature) {
    const std::string folder = updateFolder_ + "/" + name;
    fs::create_directories(folder);
    const std::string bytes = "!<arch>\npackage " + name + "\n";
    // TempDir::write takes a path below the temporary root, so the root and its slash are cut off:
    // with the root /tmp/x, seven characters go and /tmp/x/home/a becomes home/a.
    dir_.write(folder.substr(dir_.path().size() + 1) + "/" + name + ".deb", bytes);
    if (signature == Signature::Good) std::ofstream(folder + "/" + name + ".deb.sig") << key_.sign(bytes);
    if (signature == Signature::Bad) std::ofstream(folder + "/" + name + ".deb.sig") << key_.sign(bytes + "x");
    // The tests write the image before they make the UpdateHandOver, so the key is already gone
    // from the configuration it is given.
    if (signature == Signature::NoKey) config_.signingPublicKey.reset();
  }
  bool requestStands() const { return testsupport::TempDir::exists(updateFolder_ + "/checkfile.plist"); }
  std::string staged(const std::string& name) const { return config_.stagingFolder + "/" + name + ".deb"; }

  // Has to stay the first member: the two programs below take their paths from it when they are
  // initialized, and members are destroyed in reverse order, so the folder outlives them.
  testsupport::TempDir dir_;
  testsupport::SigningKey key_;
  testsupport::RecordingProgram installer_{dir_.file("usr/lib/velmor/bin/installApp"), dir_.file("records/install")};
  testsupport::RecordingProgram launcher_{dir_.file("usr/lib/velmor/bin/launchApp"), dir_.file("records/launch")};
  FakeHost host_;
  UpdateHandOver::Config config_;
  std::string updateFolder_;
};

TEST(UpdateHandOverTest, OneTableOfRequests) {
  if (const auto why = whyNot()) GTEST_SKIP() << *why;
  // A case names only what differs from the defaults. The default outcome is that nothing starts
  // and the request is removed, which is what a refusal looks like; a request that has to wait
  // sets requestKept.
  struct Case {
    const char* name;
    std::string installType;
    bool applicationRunning = false;
    bool backupRunning = false;
    Signature signature = Signature::Good;
    // Own is a plain file of the console user, Link a symbolic link in the image's place, Root a
    // file owned by root, and Two adds a second image folder beside the first.
    enum class Image { Own, Link, Root, Two } image = Image::Own;
    std::string applicationName = "Velmor";
    // Counts in the cases whose applicationName is "Other": OtherSetup.dmg gives the argument
    // OtherSetup, and an empty reply leaves the argument out. With "Velmor" the argument is Velmor
    // although the reply is empty.
    std::string versionReply = "";
    bool installerGroupWritable = false;
    // Outcome.
    bool installs = false;
    std::string setupArgument = "";  // the installer's third argument; empty: left out
    bool launches = false;      // the launch program ran as the console user, with autoLaunch "0" and progress
    bool requestKept = false;
    std::string trace = "";  // a line holding this text; empty: no trace line of the hand-over
  };
  using Image = Case::Image;
  // Only the silent install waits for a running application or backup; the default one goes ahead
  // while both run. A refusal removes the request, so the same update is not tried again at each
  // tick, while waiting keeps it for a later one.
  const Case cases[] = {
      {.name = "default", .installType = "Default", .installs = true, .setupArgument = "Velmor", .trace = "handed over"},
      {.name = "default while the application runs", .installType = "Default", .applicationRunning = true,
       .backupRunning = true, .installs = true, .setupArgument = "Velmor", .trace = "handed over"},
      {.name = "no install type", .installType = "", .installs = true, .setupArgument = "Velmor", .trace = "handed over"},
      {.name = "silent", .installType = "SilentInstall", .installs = true, .setupArgument = "Velmor", .launches = true,
       .trace = "handed over"},
      {.name = "silent while the application runs", .installType = "SilentInstall", .applicationRunning = true,
       .requestKept = true},
      {.name = "silent while a backup runs", .installType = "SilentInstall", .backupRunning = true, .requestKept = true},
      {.name = "bad signature", .installType = "SilentInstall", .signature = Signature::Bad,
       .trace = "signature does not match"},
      {.name = "no signature", .installType = "Default", .signature = Signature::Missing, .trace = "no readable signature"},
      {.name = "no key", .installType = "Default", .signature = Signature::NoKey, .trace = "no signing key"},
      {.name = "image a link", .installType = "Default", .image = Image::Link, .trace = "not the console user's"},
      {.name = "image of root", .installType = "Default", .image = Image::Root, .trace = "not the console user's"},
      {.name = "two images", .installType = "Default", .image = Image::Two, .trace = "2 images"},
      {.name = "setup name of the reply", .installType = "Default", .applicationName = "Other",
       .versionReply = "OtherSetup.dmg", .installs = true, .setupArgument = "OtherSetup", .trace = "handed over"},
      {.name = "no setup name in the reply", .installType = "Default", .applicationName = "Other", .installs = true,
       .trace = "handed over"},
      {.name = "setup name with an argument", .installType = "Default", .applicationName = "Other",
       .versionReply = "--force-x;y.dmg", .trace = "setup name"},
      {.name = "setup name with a path", .installType = "Default", .applicationName = "Other",
       .versionReply = "../../x.dmg", .trace = "setup name"},
      {.name = "installer group-writable", .installType = "SilentInstall", .installerGroupWritable = true,
       .trace = "is not root's own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own temporary root, so no record, request or staged copy of an earlier
    // case can be mistaken for its own.
    Rig rig;
    auto& host_ = rig.host_;
    auto& config_ = rig.config_;
    auto& installer_ = rig.installer_;
    auto& launcher_ = rig.launcher_;
    const std::string& updateFolder_ = rig.updateFolder_;
    // Declared after the rig and before the hand-over, so it is still listening when the hand-over
    // is destroyed.
    TraceCapture trace;
    host_.applicationRunning = c.applicationRunning;
    host_.backupRunning = c.backupRunning;
    host_.versionReply = c.versionReply;
    config_.applicationName = c.applicationName;
    rig.writeImage("Velmor_3.1", c.signature);
    if (c.image == Image::Two) rig.writeImage("Velmor_3.2", c.signature);
    const std::string image = updateFolder_ + "/Velmor_3.1/Velmor_3.1.deb";
    if (c.image == Image::Link) {
      // The link leads to the user's own unchanged image, and the good signature stays beside the
      // link. That leaves the link itself as the only ground for refusal.
      fs::rename(image, updateFolder_ + "/elsewhere.deb");
      fs::create_symlink(updateFolder_ + "/elsewhere.deb", image);
    }
    rig.writeRequest(c.installType);
    // Comes after all files are written, because they were created by root and would otherwise be
    // refused as not the console user's.
    rig.ownByUser(host_.user->home);
    // Has to follow ownByUser, which would give the image back to the console user.
    if (c.image == Image::Root) {
      ASSERT_EQ(::chown(image.c_str(), 0, 0), 0);
    }
    ::chmod(installer_.path().c_str(), c.installerGroupWritable ? 0775 : 0755);

    UpdateHandOver handOver(host_, config_);
    handOver.checkForUpdate();
    // The records are read further down, so the started programs have to be finished first.
    handOver.waitForPrograms();
    // A second tick finds the request gone (or still waiting) and starts nothing more.
    handOver.checkForUpdate();
    // The checks come after both ticks, so a progress message sent again by the second one would
    // show as a second entry in progressSentTo.
    handOver.waitForPrograms();

    // The installer runs as root in / with the application root, the full name, the setup name if
    // there is one, and the staged image. The second argument stays Velmor in the "Other" cases
    // too, because it is the full name and not applicationName.
    const std::string expectedInstall =
        c.installs ? "run uid=0 cwd=/\narg=" + config_.applicationRoot + "\narg=Velmor\n" +
                         (c.setupArgument.empty() ? "" : "arg=" + c.setupArgument + "\n") + "arg=" +
                         rig.staged("Velmor_3.1") + "\n"
                   : "";
    EXPECT_EQ(installer_.record(), expectedInstall);
    // The launch program runs with the console user's id and in that user's home, and gets the
    // update folder and the name.
    const std::string expectedLaunch = c.launches ? "run uid=" + std::to_string(host_.user->uid) + " cwd=" +
                                                        host_.user->home + "\narg=" + updateFolder_ + "\narg=Velmor\n"
                                                  : "";
    EXPECT_EQ(launcher_.record(), expectedLaunch);
    EXPECT_EQ(testsupport::TempDir::read(config_.applicationRoot + "/autoLaunchCheckfile.txt"), c.launches ? "0" : "");
    EXPECT_EQ(host_.progressSentTo, c.launches ? std::vector<std::string>{"nobody"} : std::vector<std::string>{});
    EXPECT_EQ(rig.requestStands(), c.requestKept);
    // Only a handed-over image keeps its checked copy.
    EXPECT_EQ(testsupport::TempDir::exists(rig.staged("Velmor_3.1")), c.installs);
    // The cases without a trace text are the two that wait: a waiting request must not write a
    // line at every tick.
    if (c.trace.empty())
      EXPECT_EQ(trace.text(), "");
    else
      EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
    if (c.installs) {
      struct stat info {};
      ASSERT_EQ(::stat(config_.stagingFolder.c_str(), &info), 0);
      // With 0700 on root's folder the console user cannot reach the checked copy and exchange it
      // before the installer reads it.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
  }
}

// One UpdateHandOver object sees all three ticks, so this also shows that having waited does not
// keep it from starting later.
TEST(UpdateHandOverTest, ASilentInstallWaitsForTheApplicationAndGoesAtTheFirstTickAfter) {
  if (const auto why = whyNot()) GTEST_SKIP() << *why;
  Rig rig;
  auto& host_ = rig.host_;
  auto& installer_ = rig.installer_;
  rig.writeImage("Velmor_3.1", Signature::Good);
  rig.writeRequest("SilentInstall");
  rig.ownByUser(host_.user->home);
  UpdateHandOver handOver(host_, rig.config_);
  host_.applicationRunning = true;
  handOver.checkForUpdate();
  // A second tick under the same condition must leave the request in place just as the first did.
  handOver.checkForUpdate();
  handOver.waitForPrograms();
  EXPECT_TRUE(rig.requestStands());
  EXPECT_EQ(installer_.record(), "");

  host_.applicationRunning = false;
  handOver.checkForUpdate();
  handOver.waitForPrograms();
  EXPECT_FALSE(rig.requestStands());
  // Looks only for the staged copy among the arguments; the table test compares the whole record.
  EXPECT_NE(installer_.record().find("arg=" + rig.staged("Velmor_3.1")), std::string::npos);
  EXPECT_EQ(host_.progressSentTo, std::vector<std::string>{"nobody"});
}

TEST(UpdateHandOverNamesTest, SetupNames) {
  // The longest name allowed has 64 characters. A digit may come first, and dots, underscores and
  // hyphens may stand inside.
  for (const std::string& good : std::vector<std::string>{"Velmor", "V", "velmor_3.1-2", "0abc", std::string(64, 'a')})
    EXPECT_TRUE(UpdateHandOver::isValidSetupName(good)) << good;
  // The name becomes an argument of the installer, where a leading hyphen could be read as an
  // option and a slash as a path. The last entry is one character over the limit of 64.
  for (const std::string& bad : std::vector<std::string>{"", "-rf", ".hidden", "a/b", "a b", "a;b", "../x", "$(id)", "a\nb", std::string(65, 'a')})
    EXPECT_FALSE(UpdateHandOver::isValidSetupName(bad)) << bad;
}

// Starts from a program that is accepted and then spoils one condition at a time, restoring it
// before the next check, so that each refusal has a single cause.
TEST(UpdateHandOverNamesTest, TrustedProgramsAreRootsOwnAllTheWayUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string program = dir.write("bin/prog", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  EXPECT_TRUE(UpdateHandOver::isTrustedProgram(program, 0));
  // A relative path is refused whatever it leads to, since its meaning depends on the working
  // folder.
  EXPECT_FALSE(UpdateHandOver::isTrustedProgram("bin/prog", 0));
  EXPECT_FALSE(UpdateHandOver::isTrustedProgram(dir.file("bin/missing"), 0));
  // A folder on the way that others may write.
  ::chmod(dir.file("bin").c_str(), 0777);
  // The program itself is unchanged, but whoever may write to its folder could put another file in
  // its place.
  EXPECT_FALSE(UpdateHandOver::isTrustedProgram(program, 0));
  ::chmod(dir.file("bin").c_str(), 0755);
  // The program of another user, or one that is not executable.
  ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(UpdateHandOver::isTrustedProgram(program, 0));
  // Ownership goes back to root first, so the next refusal can only come from the missing execute
  // bits.
  ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
  ::chmod(program.c_str(), 0644);
  EXPECT_FALSE(UpdateHandOver::isTrustedProgram(program, 0));
  ::chmod(program.c_str(), 0755);
  // A link is judged by where it leads.
  fs::create_directories(dir.file("open"));
  ::chmod(dir.file("open").c_str(), 0777);
  // This program is root's own and executable; only the folder around it is open to others.
  const std::string planted = dir.write("open/prog", "#!/bin/sh\n");
  ::chmod(planted.c_str(), 0755);
  fs::create_symlink(planted, dir.file("bin/link"));
  // The link lies in a folder that passes, so the refusal has to come from the folder of its
  // target.
  EXPECT_FALSE(UpdateHandOver::isTrustedProgram(dir.file("bin/link"), 0));
  fs::create_symlink(program, dir.file("bin/good-link"));
  // A link is not refused for being one, in contrast to the update image, which must not be a
  // link.
  EXPECT_TRUE(UpdateHandOver::isTrustedProgram(dir.file("bin/good-link"), 0));
}

}  // namespace update_hand_over_test
