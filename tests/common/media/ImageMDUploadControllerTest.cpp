#include "common/media/ImageMDUploadController.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "tests/common/logging/UploadFixture.h"
#include "tests/common/media/TaggedJpeg.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/RecordingClock.h"

namespace {

namespace fs = std::filesystem;
using testsupport::StandInUtility;
using velmor::ImageMDUploadController;

class RecordingDelegate : public velmor::ImageMDUploadControllerDelegate {
 public:
  void checkforRenameInfo(ImageMDUploadController& controller) override {
    ++renameQuestions;
    if (onRenameQuestion) onRenameQuestion(controller);
  }
  void didMetaDataUpdateFinished(ImageMDUploadController& controller) override {
    ++finished;
    succeeded.push_back(controller.lastBatchSucceeded());
  }
  std::function<void(ImageMDUploadController&)> onRenameQuestion;
  int renameQuestions = 0;
  int finished = 0;
  std::vector<bool> succeeded;
};

class ImageMDUploadControllerTest : public testsupport::UploadFixture {
 protected:
  ImageMDUploadControllerTest() { fs::create_directories(path("rootuser")); }

  std::shared_ptr<ImageMDUploadController> controller(std::shared_ptr<platform::Clock> clock) {
    auto c = ImageMDUploadController::initWithUserDetails(
        {{"ExePath", StandInUtility::program()}, {"username", "JDoe"}, {"password", "pw"}, {"port", "--port=443"},
         {"server", "srv"}, {"SyncFolderPath", path("sync")}, {"destination", "/dest"}, {"isZTSUser", true},
         {"isDefaultKey", true}, {"privateKeyPath", ""}},
        path("rootuser"), std::move(clock));
    c->setDelegate(&delegate_);
    c->setTrace([this](const std::string& line) {
      std::lock_guard lock(traceLock_);
      traces_.push_back(line);
    });
    return c;
  }

  // A tagged picture below the sync folder, held by the server too.
  std::string picture(const std::string& relative, const std::string& model = "Camera") {
    fs::create_directories(fs::path(path("sync" + relative)).parent_path());
    media_test::writeTaggedJpeg(path("sync" + relative), [&](Exiv2::ExifData& d) {
      d["Exif.Photo.DateTimeDigitized"] = "2019:05:03 14:22:10";
      if (!model.empty()) d["Exif.Image.Model"] = model;
    });
    fs::create_directories(fs::path(utility_.stored("jdoe", "/dest" + relative)).parent_path());
    fs::copy_file(path("sync" + relative), utility_.stored("jdoe", "/dest" + relative),
                  fs::copy_options::overwrite_existing);
    return path("sync" + relative);
  }
  void drainMain() {
    bool done = false;
    platform::DispatchQueue::main()->async([&] { done = true; });
    pump_.runUntil([&] { return done; });
  }
  bool workFoldersLeft() const {
    for (const auto& entry : fs::directory_iterator(path("rootuser")))
      if (entry.path().filename().string().starts_with("ImageMD_")) return true;
    return false;
  }

  testsupport::MainQueuePump pump_;
  RecordingDelegate delegate_;
  std::mutex traceLock_;
  std::vector<std::string> traces_;
};

TEST_F(ImageMDUploadControllerTest, The25thImageStartsABatchThatUploadsEachImagesTwoLines) {
  auto c = controller(std::make_shared<testsupport::RecordingClock>());
  std::vector<std::string> expected;
  for (int i = 0; i < 24; ++i) {
    c->addImage(picture("/p/" + std::to_string(i) + ".jpg"));
    expected.push_back("--f=/p/" + std::to_string(i) + ".jpg");
    expected.push_back("--a=2019/05/03 14:22:10|,|Camera");
  }
  EXPECT_FALSE(c->isIMDUpdationInProgress());
  EXPECT_EQ(c->queuedCount(), 24u);
  // A model with a line feed and a bar still gives its image two lines.
  c->addImage(picture("/p/odd.jpg", "A\nB|C"));
  expected.push_back("--f=/p/odd.jpg");
  expected.push_back("--a=2019/05/03 14:22:10|,|AB C");
  c->waitForBatch();
  EXPECT_EQ(c->queuedCount(), 0u);
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  std::string source;
  for (std::size_t i = 0; i < expected.size(); ++i) source += (i ? "\n" : "") + expected[i];
  EXPECT_EQ(call->inputList, source);
  EXPECT_TRUE(call->hasEvent("exit 0"));
  EXPECT_EQ(read(utility_.stored("jdoe", "/dest/.meta/p/odd.jpg")), "2019/05/03 14:22:10|,|AB C");
  EXPECT_FALSE(workFoldersLeft());
  drainMain();
  EXPECT_EQ(delegate_.succeeded, std::vector<bool>{true});
}

TEST_F(ImageMDUploadControllerTest, UntaggedImagesAreLeftOutMovedOnesFoundAndVanishedOnesDropped) {
  auto c = controller(std::make_shared<testsupport::RecordingClock>());
  const std::string kept = picture("/Pics/kept.jpg");
  const std::string plain = path("sync/Pics/plain.jpg");
  media_test::writeTaggedJpeg(plain);
  // a.jpg was moved to /Photos after it was queued; gone.jpg vanished for good.
  const std::string moved = picture("/Photos/a.jpg");
  delegate_.onRenameQuestion = [this](ImageMDUploadController& controller) {
    struct stat facts {};
    for (const auto& entry : fs::directory_iterator(path("rootuser"))) {
      ASSERT_EQ(::stat(entry.path().c_str(), &facts), 0);
      EXPECT_EQ(facts.st_mode & 0777, 0700u) << "the work folder is private";
    }
    controller.resolveForRenameFrom(path("sync/Pics"), path("sync/Photos"));
  };
  c->addImages({kept, plain, path("sync/Pics/a.jpg"), path("sync/Pics/gone.jpg")});
  c->startToUpdateImageInfo();
  c->waitForBatch();
  EXPECT_EQ(delegate_.renameQuestions, 1);
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->inputList,
            "--f=/Pics/kept.jpg\n--a=2019/05/03 14:22:10|,|Camera\n--f=/Photos/a.jpg\n--a=2019/05/03 14:22:10|,|Camera");
  EXPECT_TRUE(fs::exists(utility_.stored("jdoe", "/dest/.meta/Photos/a.jpg")));
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("gone.jpg"), std::string::npos);
  drainMain();
  EXPECT_EQ(delegate_.succeeded, std::vector<bool>{true});
}

TEST_F(ImageMDUploadControllerTest, FiveFailedUploadsAMinuteApartEndTheBatchAsAFailure) {
  utility_.setScript("error the server refused the metadata\n");
  auto clock = std::make_shared<testsupport::RecordingClock>();
  auto c = controller(clock);
  c->addImages({picture("/p/a.jpg")});
  c->startToUpdateImageInfo();
  c->waitForBatch();
  EXPECT_EQ(utility_.callCount(), 5);
  EXPECT_EQ(clock->waits(), std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(60)));
  EXPECT_FALSE(c->lastBatchSucceeded());
  EXPECT_FALSE(c->isIMDUpdationInProgress());
  EXPECT_FALSE(workFoldersLeft());
  drainMain();
  EXPECT_EQ(delegate_.succeeded, std::vector<bool>{false});
}

TEST_F(ImageMDUploadControllerTest, AnEmptyQueueUploadsNothingAndLeavesTheControllerIdle) {
  auto c = controller(std::make_shared<testsupport::RecordingClock>());
  c->startToUpdateImageInfo();
  c->waitForBatch();
  EXPECT_EQ(utility_.callCount(), 0);
  EXPECT_FALSE(c->isIMDUpdationInProgress());
  drainMain();
  EXPECT_EQ(delegate_.finished, 1);
  c->updateImageInformation();
  c->addImage(std::nullopt);
  c->waitForBatch();
  drainMain();
  EXPECT_EQ(delegate_.finished, 1) << "nothing queued, no batch";
}

// While a batch runs, a request without a path asks again every 5 seconds and starts the next batch with
// what was queued meanwhile once the running one has ended.
TEST_F(ImageMDUploadControllerTest, ARequestDuringABatchPollsEveryFiveSeconds) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto c = controller(clock);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  delegate_.onRenameQuestion = [&](ImageMDUploadController&) {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  c->addImages({picture("/p/a.jpg"), path("sync/p/missing.jpg")});
  c->startToUpdateImageInfo();
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  c->addImage(picture("/p/b.jpg"));
  c->addImage(std::nullopt);
  EXPECT_EQ(clock->pendingCount(), 1u);
  clock->advance(ImageMDUploadController::kPollInterval);
  // The poll runs on a worker; it finds the batch still running and asks again.
  while (clock->pendingCount() == 0) std::this_thread::yield();
  EXPECT_EQ(utility_.callCount(), 0);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  while (c->isIMDUpdationInProgress()) std::this_thread::yield();
  c->waitForBatch();
  EXPECT_EQ(utility_.callCount(), 1);
  clock->advance(ImageMDUploadController::kPollInterval);
  while (utility_.callCount() < 2 || c->isIMDUpdationInProgress()) std::this_thread::yield();
  c->waitForBatch();
  const auto second = utility_.call(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->inputList, "--f=/p/b.jpg\n--a=2019/05/03 14:22:10|,|Camera");
}

}  // namespace
