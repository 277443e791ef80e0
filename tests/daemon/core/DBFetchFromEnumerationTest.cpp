// A database-fed backup's lists over the real registry: a dedup walk and its checksum pass fill the file
// database, and the input-list writer, asking the registry through its enumeration source, pages those rows
// out as checksum lines once the walk and the pass are over.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/UserDSEnumerationSource.h"
#include "daemon/managers/VelmorDBFetchBackupProcessFileCreator.h"
#include "tests/daemon/dedup/DedupFixture.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace dbfetch_core_test {

namespace fs = std::filesystem;

class QuietDaemonHost : public DaemonDedupHost {
 public:
  explicit QuietDaemonHost(UserDS& registry) : DaemonDedupHost(registry, nullptr, nullptr) {}
  void sendToProfile(const nlohmann::json&, std::string_view, std::string_view) override {}
};

class ListCollector final : public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  explicit ListCollector(std::string work) : work_(std::move(work)) {}
  std::shared_ptr<VelmorOperationDataModel> model = std::make_shared<VelmorOperationDataModel>();
  std::vector<std::string> entries;
  int completions = 0;

  std::shared_ptr<VelmorOperationDataModel> operationData() override { return model; }
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics&, const std::string& name) override {
    std::string text = testsupport::TempDir::read(work_ + "/" + name + "_" + std::to_string(index));
    for (std::size_t at; !text.empty(); text.erase(0, at == std::string::npos ? text.size() : at + 1)) {
      at = text.find('\n');
      entries.push_back(text.substr(0, at));
    }
  }
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>&) override { ++completions; }
  void didRefuseFileForInputList(const InputListRefusal&) override {}
  void didFailToWriteInputFile(const std::string& path, const std::string& reason) override {
    ADD_FAILURE() << path << ": " << reason;
  }

 private:
  std::string work_;
};

class DBFetchFromEnumerationTest : public DedupFixture {
 protected:
  void SetUp() override {
    DedupFixture::SetUp();
    if (IsSkipped()) return;
    host_->setDatabase(nullptr);
    db_.reset();
    fs::create_directories(dir_.file("users/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/UserInfo.plist"),
                                                  platform::PlistValue(platform::PlistDict{{"dedup", "on"}}), 0644));
    plist(".config/velmor/acct/LoginDetails.plist", platform::PlistValue(platform::PlistDict{{"VelmorUsername", "acct"}}));
    registry_ = std::make_unique<UserDS>(UserDS::systemEnvironment());
    daemonHost_ = std::make_shared<QuietDaemonHost>(*registry_);
    DedupEnumerationRequests::Options o;
    o.enumeration = options();
    o.restartPause = std::chrono::milliseconds(0);
    o.deletePause = std::chrono::milliseconds(0);
    o.consoleUserName = [] { return std::string("root"); };
    requests_ = std::make_unique<DedupEnumerationRequests>(*registry_, daemonHost_, o);
  }
  void TearDown() override {
    requests_.reset();
    registry_.reset();
    DedupFixture::TearDown();
  }

  std::unique_ptr<UserDS> registry_;
  std::shared_ptr<QuietDaemonHost> daemonHost_;
  std::unique_ptr<DedupEnumerationRequests> requests_;
};

TEST_F(DBFetchFromEnumerationTest, TheWalksRowsComeOutAsChecksumLinesOnceThePassIsOver) {
  const std::string a = file("tree/a.txt", "hello");
  const std::string b = file("tree/sub/b.txt", "world!");
  order({{"0", home("tree")}});
  requests_->startEnumeration({{"UserName", "acct"}, {"Profile", profile_->name()}, {"BackupsetType", "Online"}});
  requests_->waitForQueuedRequests();
  requests_->waitForWalks();
  const auto enumeration = registry_->getEnumerationControllerForProfile(profile_->name(), "Online");
  ASSERT_TRUE(enumeration);
  waitForPass(*enumeration);

  const std::string work = dir_.file("work");
  fs::create_directories(work);
  ASSERT_EQ(::chown(work.c_str(), profile_->uid(), profile_->gid()), 0);
  ListCollector collector(work);
  collector.model->setServerType(1);
  VelmorDBFetchBackupProcessFileCreator creator(std::make_shared<UserDSEnumerationSource>(*registry_),
                                                std::make_shared<testsupport::RecordingClock>());
  creator.setDelegate(&collector);
  creator.setUserName("acct");
  creator.setProfileName(profile_->name());
  creator.setPathForOperationFolder(work);
  creator.startProcessFileCreation();

  EXPECT_EQ(collector.completions, 1);
  ASSERT_EQ(collector.entries.size(), 2u);
  std::vector<std::string> paths;
  for (const auto& entry : collector.entries) {
    paths.push_back(entry.substr(0, entry.find(':')));
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '$'), 5) << entry;
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{a, b}));
}

}  // namespace dbfetch_core_test
}  // namespace velmor::daemon
