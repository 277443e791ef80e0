#include "monitor/update/UpdateDownload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/UpdateNames.h"
#include "common/http/HttpContext.h"
#include "monitor/update/UpdateHandOff.h"
#include "monitor/update/UpdateSchedule.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::HttpsStandIn;
using velmor::monitor::UpdateDownload;

// The stand-in is the service's pinned host for the test's requests.
class PinnedStandIn {
 public:
  PinnedStandIn() {
    velmor::HttpContext context;
    context.pinnedHosts = {"127.0.0.1"};
    context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    context.defaultTimeout = std::chrono::seconds(10);
    velmor::HttpContext::setCurrent(context);
  }
  ~PinnedStandIn() { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }
};

unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class UpdateDownloadTest : public ::testing::Test {
 protected:
  UpdateDownload::Options options(const std::string& name = "Velmor.deb") {
    UpdateDownload::Options o;
    o.host = "127.0.0.1:" + std::to_string(service.port());
    o.updateFolder = dir.file("home/.local/share/velmor/Update");
    o.setupName = name;
    o.signingPublicKey = key.publicKeyPem();
    o.progress = [this](double received, double total) { progress.emplace_back(received, total); };
    return o;
  }
  std::string image(const std::string& name = "Velmor.deb") const {
    return dir.file("home/.local/share/velmor/Update/" + name.substr(0, name.size() - 4) + "/" + name);
  }

  PinnedStandIn pinned;
  HttpsStandIn service;
  testsupport::SigningKey key;
  testsupport::TempDir dir;
  std::vector<std::pair<double, double>> progress;
  const std::string bytes = std::string(300'000, 'p') + "package";
};

TEST_F(UpdateDownloadTest, ASignedImageAndItsSignatureLandInTheUsersOwnFolder) {
  dir.write("home/.local/share/.keep", "");
  service.script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, bytes)});
  service.script("/ruderazid/Velmor.deb.sig", {HttpsStandIn::Reply(200, key.sign(bytes))});
  const auto result = UpdateDownload::run(options());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.imagePath, image());
  EXPECT_EQ(testsupport::TempDir::read(image()), bytes);
  EXPECT_EQ(testsupport::TempDir::read(image() + ".sig"), key.sign(bytes));
  EXPECT_EQ(modeOf(image()), 0600u);
  EXPECT_EQ(modeOf(dir.file("home/.local/share/velmor/Update")), 0700u);
  EXPECT_FALSE(std::filesystem::exists(image() + ".part"));
  // The last report has it all, against the length the server gave.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(double(bytes.size()), double(bytes.size())));
}

TEST_F(UpdateDownloadTest, ABadMissingOrUncheckableSignatureLeavesNoImage) {
  service.script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, bytes)});
  struct Case {
    const char* what;
    HttpsStandIn::Reply signature;
    bool key;
    bool imageFetched;  // an image that cannot be checked is not downloaded at all
  };
  const Case cases[] = {{"another image's signature", HttpsStandIn::Reply(200, key.sign("other bytes")), true, true},
                        {"no signature on the host", HttpsStandIn::Reply(404, "missing"), true, false},
                        {"no signing key set", HttpsStandIn::Reply(200, key.sign(bytes)), false, false}};
  for (const Case& c : cases) {
    service.script("/ruderazid/Velmor.deb.sig", {c.signature});
    auto o = options();
    if (!c.key) o.signingPublicKey.reset();
    const int fetchedBefore = service.requestCount("/ruderazid/Velmor.deb");
    const auto result = UpdateDownload::run(o);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_FALSE(std::filesystem::exists(image())) << c.what;
    EXPECT_FALSE(std::filesystem::exists(image() + ".part")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(image() + ".sig")) << c.what;
    EXPECT_EQ(service.requestCount("/ruderazid/Velmor.deb") - fetchedBefore, c.imageFetched ? 1 : 0) << c.what;
  }
}

TEST_F(UpdateDownloadTest, OnlyAPlainDebianImageNameOnAServiceHostIsDownloaded) {
  const std::pair<const char*, bool> names[] = {{"../x", false}, {"a/b", false}, {"x.dmg", false},
                                                {".deb", false}, {"Velmor.deb", true}};
  for (const auto& [name, ok] : names) {
    EXPECT_EQ(velmor::UpdateNames::isImageName(name), ok) << name;
    EXPECT_EQ(UpdateDownload::imageUrl("127.0.0.1:1", name).empty(), !ok) << name;
  }
  EXPECT_TRUE(UpdateDownload::imageUrl("downloads.elsewhere.example", "Velmor.deb").empty());
  auto o = options("../x");
  EXPECT_FALSE(UpdateDownload::run(o).ok);
  EXPECT_EQ(service.requestCount("/ruderazid/../x"), 0);
  EXPECT_TRUE(service.requests().empty());
}

TEST(UpdateTexts, TheAmountTextByItsUnit) {
  EXPECT_EQ(UpdateDownload::amountText(999, 2'000'000), "999 B of 2.0 MB");
  EXPECT_EQ(UpdateDownload::amountText(1'500, 2'000'000), "2 KB of 2.0 MB");
  EXPECT_EQ(UpdateDownload::amountText(1'500'000, 2'000'000), "1.5 MB of 2.0 MB");
  EXPECT_EQ(UpdateDownload::amountText(1'200'000'000, 1'500'000'000), "1.2 GB of 1.5 GB");
}

TEST(UpdateSchedule, TheDateFileAndTheRemindMeLaterDelays) {
  using velmor::monitor::UpdateSchedule;
  testsupport::TempDir dir;
  const auto now = std::chrono::system_clock::from_time_t(1709672647);
  const std::string file = dir.file("root/updatedate.xml");
  // No file: due already.
  EXPECT_EQ(UpdateSchedule::getdate(file, now), now - std::chrono::seconds(600));
  ASSERT_TRUE(UpdateSchedule::setdate(file, now, std::chrono::seconds(86400)));
  EXPECT_EQ(UpdateSchedule::getdate(file, now), now + std::chrono::seconds(86400));
  const std::pair<const char*, long> delays[] = {{"2 days", 172800},   {"5 days", 432000}, {"15 days", 1296000},
                                                 {"next week", 86400}, {"", 86400}};
  for (const auto& [choice, seconds] : delays)
    EXPECT_EQ(UpdateSchedule::remindMeLaterDelay(choice).count(), seconds) << choice;
}

TEST(UpdateHandOff, TheRequestIsTheUsersOwnFileWithItsInstallType) {
  using velmor::monitor::UpdateHandOff;
  testsupport::TempDir dir;
  const std::string folder = dir.file("Update");
  ASSERT_TRUE(UpdateHandOff::writeRequest(folder, true));
  EXPECT_EQ(modeOf(UpdateHandOff::requestPath(folder)), 0600u);
  EXPECT_EQ(platform::PropertyList::readDictionary(UpdateHandOff::requestPath(folder))->at("InstallType").stringValue(),
            "SilentInstall");
  ASSERT_TRUE(UpdateHandOff::writeRequest(folder, false));
  EXPECT_EQ(platform::PropertyList::readDictionary(UpdateHandOff::requestPath(folder))->at("InstallType").stringValue(),
            "Default");
}

}  // namespace
