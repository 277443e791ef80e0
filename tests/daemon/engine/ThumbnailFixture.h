// What the thumbnail tests share: a folder the image program's user ("nobody") can reach, a root-only work
// folder, images of given sizes owned by that user, and a generator delegate that records its report.
// The image program runs as another user, so these tests need root.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/engine/ThumbnailGenerator.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestImages.h"

namespace velmor::daemon::thumbnail_test {

namespace fs = std::filesystem;

constexpr const char* kImageUser = "nobody";

class RecordingGeneratorHandler final : public Thumbnailhandler {
 public:
  void didThumbnailGeneratorFinished(ThumbnailGenerator&) override { set(true); }
  void didThumbnailGenerationFailed(ThumbnailGenerator&) override { set(false); }
  // The report, once it came (the generator reports on its own queue).
  std::optional<bool> waitForReport() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return finished_.has_value(); });
    return finished_;
  }

 private:
  void set(bool finished) {
    std::lock_guard lock(mutex_);
    finished_ = finished;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> finished_;
};

class ThumbnailFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the image program runs as another user; run the tests as root";
    ASSERT_TRUE(fs::exists(testsupport::TestImages::imageTool())) << "build the velmor_imgtool target first";
    const passwd* entry = ::getpwnam(kImageUser);
    ASSERT_NE(entry, nullptr);
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    ::chmod(dir_.path().c_str(), 0755);
    pictures_ = dir_.file("Data/Photos");
    fs::create_directories(pictures_);
    ::chmod(dir_.file("Data").c_str(), 0755);
    ::chown(pictures_.c_str(), uid_, gid_);
    work_ = dir_.file("work");
    fs::create_directory(work_);
    ::chmod(work_.c_str(), 0700);
  }

  // A JPEG of the size in the pictures folder, owned by the image user.
  std::string jpeg(const std::string& name, int width, int height) const {
    const std::string path = pictures_ + "/" + name;
    EXPECT_TRUE(testsupport::TestImages::writeJpeg(path, width, height, kImageUser)) << path;
    return path;
  }

  ThumbnailGenerator::ImageTool tool(std::string program = testsupport::TestImages::imageTool()) const {
    ThumbnailGenerator::ImageTool tool;
    tool.path = std::move(program);
    tool.userName = kImageUser;
    return tool;
  }

  // A generator with the controller's three boxes, writing into the work folder.
  std::unique_ptr<ThumbnailGenerator> generator(ThumbnailGenerator::ImageTool with) const {
    auto made = std::make_unique<ThumbnailGenerator>(std::move(with));
    made->setInternediateSize1({1280, 960});
    made->setIntermediateSize2({135, 135});
    made->setIntermediateSize3({40, 40});
    made->setDestinationFolder(work_);
    made->setDelegate(handler_);
    return made;
  }

  // Generates the thumbnails of the paths as one last batch; the generator's report.
  std::optional<bool> generate(ThumbnailGenerator& with, const std::vector<std::string>& paths) const {
    for (const auto& path : paths) with.saveSourceFilesList(path);
    with.writeSourceFilesList();
    with.generateThumbnailsSync();
    return handler_->waitForReport();
  }

  // The pixel size of a thumbnail file, from its JPEG frame header.
  static std::optional<std::pair<int, int>> sizeOf(const std::string& path) {
    return testsupport::TestImages::jpegSize(testsupport::TempDir::read(path));
  }

  // The thumbnail of an image of the pictures folder, mirrored in the work folder.
  std::string thumbnail(const std::string& image, const std::string& suffix) const {
    return work_ + image + suffix;
  }

  testsupport::TempDir dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string pictures_;
  std::string work_;
  std::shared_ptr<RecordingGeneratorHandler> handler_ = std::make_shared<RecordingGeneratorHandler>();
};

}  // namespace velmor::daemon::thumbnail_test
