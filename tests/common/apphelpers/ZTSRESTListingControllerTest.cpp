#include "common/apphelpers/ZTSRESTListingController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using testsupport::HttpsStandIn;

class ListingRecorder : public ZTSRESTListingControllerDelegateProtocol {
 public:
  void fileListingDidStart(ZTSRESTListingController&) override { ++started; }
  void fileListingDidFinishSuccessfully(ZTSRESTListingController&) override { ++finished; }
  void fileListingDidFailWithError(const std::string& message, ZTSRESTListingController&) override {
    failures.push_back(message);
  }
  // Counts both kinds of end, so a wait on it returns whichever way the listing goes, and a
  // listing reported twice gives 2.
  int ends() const { return finished + static_cast<int>(failures.size()); }
  int started = 0, finished = 0;
  std::vector<std::string> failures;
};

class RestListingTest : public ::testing::Test {
 protected:
  RestListingTest() {
    // The expected modification dates are written in UTC, so the zone of the machine running the
    // tests must not enter into them.
    velmor::DKUtility::setFormatTimeZone("UTC");
    User& user = User::sharedUser();
    // The values are chosen to make the conversions visible in the request body: Anna goes out as
    // anna, p&w=1+2 as p%26w%3D1%2B2 and k=y as k%3Dy.
    user.setUserName("Anna");
    user.setPassword("p&w=1+2");
    user.setPrivateKey("k=y");
    user.setWebServerAddress("127.0.0.1:" + std::to_string(server_.port()));
    controller_->setDelegate(recorder_);
  }
  ~RestListingTest() override {
    velmor::DKUtility::setFormatTimeZone(std::nullopt);
    User& user = User::sharedUser();
    user.setUserName("");
    user.setPassword("");
    user.setPrivateKey("");
    user.setWebServerAddress("");
  }
  bool ended() {
    return queue_.runUntil([this] { return recorder_->ends() > 0; });
  }

  // Members are built in this order and destroyed in reverse. dir_ has to precede resource_, whose
  // initializer reads its path, and the fixture lets go of its controller while the queue and the
  // server still exist.
  testsupport::TempDir dir_;
  HttpsStandIn server_;
  testsupport::HttpTestContext http_;
  testsupport::TestResource resource_{platform::PlistDict{{"DaemonTraceFilePath", dir_.path() + "/daemon.log"}}};
  testsupport::MainQueuePump queue_;
  std::shared_ptr<ListingRecorder> recorder_ = std::make_shared<ListingRecorder>();
  std::shared_ptr<ZTSRESTListingController> controller_ = ZTSRESTListingController::create();
};

TEST_F(RestListingTest, ItemsBecomeEntriesOfTheRootFolder) {
  // Both times are late in the evening, so the shift to UTC must change the date as well as the
  // hour: 23:30 on 1 July plus seven hours is 06:30 on 2 July.
  server_.script("/sc/zts/browseFolder",
                 {{200,
                   "<tree message=\"SUCCESS\">"
                   "<item resname=\"Photos\" restype=\"0\" size=\"0\" ver=\"1\" lmd=\"2024/07/01 23:30:00\" thumb=\"0\"/>"
                   "<item resname=\"a &amp; b.txt\" restype=\"1\" size=\"12\" ver=\"3\" lmd=\"2024/01/15 23:30:00\" "
                   "thumb=\"1\"/>"
                   "<item resname=\"bare\" extra=\"dropped\"/>"
                   "</tree>"}});
  // The request carries this root percent-encoded and with a slash in front, while FileName joins
  // it to the resname unencoded and without that slash.
  controller_->setPathRoot("My Docs/2024 & more");
  controller_->startListing();
  ASSERT_TRUE(ended());
  EXPECT_EQ(recorder_->started, 1);
  EXPECT_EQ(recorder_->finished, 1);
  EXPECT_FALSE(controller_->isRunning());
  const auto request = server_.requests().back();
  EXPECT_EQ(request.body, "uid=anna&pwd=p%26w%3D1%2B2&p=%2FMy%20Docs%2F2024%20%26%20more");
  const std::vector<RemoteEntryRecord> expected = {
      {{"FileName", "My Docs/2024 & more/Photos"},
       {"VersionInfo", "1"},
       {"FileSize", "0"},
       {"FileType", "D"},
       {"FileModificationDate", "2024/07/02 06:30:00"},  // summer: seven hours behind UTC
       {"ThumbnailStatus", "0"}},
      {{"FileName", "My Docs/2024 & more/a & b.txt"},
       {"VersionInfo", "3"},
       {"FileSize", "12"},
       {"FileType", "F"},
       {"FileModificationDate", "2024/01/16 07:30:00"},  // winter: eight hours
       {"ThumbnailStatus", "1"}},
      // Missing fields are empty, and what the record does not name is left out.
      {{"FileName", "My Docs/2024 & more/bare"},
       {"VersionInfo", ""},
       {"FileSize", ""},
       {"FileType", "F"},
       {"FileModificationDate", ""},
       {"ThumbnailStatus", ""}},
  };
  // Whole records are compared in reply order, so an extra key would fail the test. The bare item
  // also shows that an item without restype counts as a file, F.
  EXPECT_EQ(controller_->fileList(), expected);
}

TEST_F(RestListingTest, DedupFormsSendTheKeyDeviceAndEndDate) {
  // With both flags set the request goes to the snapshot address and carries pvtkey, start_date,
  // end_date and device_id ahead of the path. start_date is 0 although the test sets none.
  controller_->setIsDedup(true);
  controller_->setIsSnapshot(true);
  controller_->setSnapshotEndDate("2024-01-01&x");
  controller_->setDeviceId("dev 1");
  controller_->setPathRoot("home");
  server_.script("/sc/zts/snapshot", {{200, "<tree message=\"SUCCESS\"/>"}});
  controller_->startListing();
  ASSERT_TRUE(ended());
  EXPECT_EQ(server_.requests().back().body,
            "uid=anna&pwd=p%26w%3D1%2B2&pvtkey=k%3Dy&start_date=0&end_date=2024-01-01%26x&device_id=dev%201&p=%2Fhome");
  EXPECT_EQ(recorder_->finished, 1);
}

TEST_F(RestListingTest, FailuresEndTheListingOnce) {
  // The listed column separates two kinds of failure: a complete reply with an ERROR message keeps
  // its one item, while a reply that breaks off after two items leaves none.
  const struct {
    const char* reply;
    int status;
    const char* failure;  // nullptr: any text
    std::size_t listed;   // the entries the controller holds afterwards
  } cases[] = {
      {"<tree message=\"ERROR\" desc=\"YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT\"><item resname=\"x\"/></tree>",
       200, ZTSRESTListingController::kCancelledAccount, 1},
      // Items read before the reply broke off are no listing, and are not kept for the next.
      {"<tree><item resname=\"x\"/><item resname=\"y\"", 200, nullptr, 0},
      {"<tree><item resname=\"x\"/><item resname=\"y\"/>", 200, nullptr, 0},
      {"gone", 500, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.script("/sc/zts/browseFolder", {{c.status, c.reply}});
    // A new recorder for each case starts at zero; an end counted in the case before would satisfy
    // the wait at once.
    recorder_ = std::make_shared<ListingRecorder>();
    auto controller = ZTSRESTListingController::create();
    controller->setDelegate(recorder_);
    controller->startListing();
    ASSERT_TRUE(queue_.runUntil([this] { return recorder_->ends() > 0; }));
    EXPECT_EQ(recorder_->finished, 0);
    ASSERT_EQ(recorder_->failures.size(), 1u);
    if (c.failure) {
      EXPECT_EQ(recorder_->failures[0], c.failure);
    }
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(controller->fileList().size(), c.listed);
  }
}

TEST_F(RestListingTest, AProxyRefusalEndsWithOneFailureAndACancelledListingSaysNothingMore) {
  // A connection to port 1 of the loopback address is refused as long as nothing listens there.
  // The request count of zero below shows that the listing did not go round the proxy to the
  // server.
  http_.writeProxySettings({{"ProxyEnable", 1}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "1"}});
  controller_->startListing();
  ASSERT_TRUE(ended());
  EXPECT_EQ(recorder_->failures, std::vector<std::string>{ZTSRESTListingController::kProxyFailure});
  EXPECT_EQ(server_.requestCount("/sc/zts/browseFolder"), 0);

  // Without this both listings below would end at the proxy too.
  http_.writeProxySettings({{"ProxyEnable", 0}});
  // The delay of 300 ms keeps the reply outstanding when cancelListing is called, so the cancel
  // meets a listing still under way.
  server_.script("/sc/zts/browseFolder", {{200, "<tree/>", {}, std::chrono::milliseconds(300)}});
  recorder_ = std::make_shared<ListingRecorder>();
  auto controller = ZTSRESTListingController::create();
  controller->setDelegate(recorder_);
  controller->startListing();
  controller->cancelListing();
  // A second listing that ends shows the first sent nothing after its cancel.
  auto second = ZTSRESTListingController::create();
  auto secondRecorder = std::make_shared<ListingRecorder>();
  second->setDelegate(secondRecorder);
  second->startListing();
  ASSERT_TRUE(queue_.runUntil([&] { return secondRecorder->ends() > 0; }));
  // A cancel is not reported as a failure: the delegate saw the start and then neither kind of
  // end.
  EXPECT_EQ(recorder_->started, 1);
  EXPECT_EQ(recorder_->ends(), 0);
  EXPECT_FALSE(controller->isRunning());
}

}  // namespace
}  // namespace velmor::app
