// The update hand-over of the real VelmorDaemon at its 30-second tick: a tampered update in the console
// user's folder starts nothing; a signed one starts the recording installer once, with the staged copy.
// Root only; waits out real ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/RecordingProgram.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempDir.h"

namespace update_end_to_end_test {

using testsupport::TempDir;

class UpdateEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    // The made resource finds the installer below the temporary root, in root's folders.
    installer_ = std::make_unique<testsupport::RecordingProgram>(dir_.file("usr/lib/velmor/bin/installApp"),
                                                                 dir_.file("records/install"));
    writeRootFile("etc/velmor/settings.plist", platform::PlistDict{{"UpdateSigningPublicKey", key_.publicKeyPem()}});
  }

  // The monitor's hand-over: the image, its signature (of other bytes when tampered) and the request.
  void handOver(const std::string& name, bool tampered) {
    const std::string folder = ".local/share/velmor/Update/";
    const std::string bytes = "!<arch>\npackage " + name + "\n";
    ownedFile(folder + name + "/" + name + ".deb", bytes);
    ownedFile(folder + name + "/" + name + ".deb.sig", key_.sign(tampered ? bytes + "tampered" : bytes));
    ownedPlist(folder + "checkfile.plist", platform::PlistValue(platform::PlistDict{{"InstallType", "Default"}}));
  }
  bool requestStands() const { return TempDir::exists(home(".local/share/velmor/Update/checkfile.plist")); }
  std::string trace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }

  template <typename Condition>
  static bool within(std::chrono::seconds limit, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return condition();
  }

  testsupport::SigningKey key_;
  std::unique_ptr<testsupport::RecordingProgram> installer_;
};

TEST_F(UpdateEndToEndTest, ATamperedUpdateStartsNothingAndASignedOneStartsTheInstallerOnce) {
  handOver("Velmor_3.1", true);
  ASSERT_NE(start(), 0);
  ASSERT_TRUE(within(std::chrono::seconds(50), [&] { return !requestStands(); })) << trace();
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return trace().find("Velmor_3.1 refused") != std::string::npos; }))
      << trace();
  EXPECT_EQ(installer_->record(), "");

  // The next tick takes a signed update.
  std::filesystem::remove_all(home(".local/share/velmor/Update/Velmor_3.1"));
  handOver("Velmor_3.2", false);
  const std::string staged = dir_.file("var/lib/velmor/update/Velmor_3.2.deb");
  ASSERT_TRUE(within(std::chrono::seconds(50), [&] { return !installer_->record().empty(); })) << trace();
  EXPECT_EQ(installer_->record(), "run uid=0 cwd=/\narg=" + dir_.file("var/lib/velmor") + "\narg=Velmor\narg=Velmor\narg=" +
                                      staged + "\n");
  EXPECT_FALSE(requestStands());
}

}  // namespace update_end_to_end_test
