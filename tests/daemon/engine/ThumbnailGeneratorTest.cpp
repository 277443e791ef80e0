// The thumbnails of images made in the test, measured from their JPEG frame headers, and what the image
// program may and may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "tests/daemon/engine/ThumbnailFixture.h"

namespace velmor::daemon::thumbnail_test {
namespace {

using Size = std::pair<int, int>;

class ThumbnailGeneratorTest : public ThumbnailFixture {};

TEST_F(ThumbnailGeneratorTest, EachImageGetsItsThreeThumbnailsCroppedAndFittedAsItsShapeAsks) {
  struct Case {
    const char* name;
    int width, height;
    Size large, small, tiny;
  };
  const Case cases[] = {
      // Fitted into 1280 x 960; the centre 3000 x 3000 square resampled to 135 and to 40.
      {"wide.jpg", 4000, 3000, {1280, 960}, {135, 135}, {40, 40}},
      // Fits the two larger boxes and is only converted; the 80 x 80 square fitted into 40 x 40.
      {"little.jpg", 100, 80, {100, 80}, {100, 80}, {40, 40}},
      // Square: never cropped, the whole image fitted.
      {"square.jpg", 500, 500, {500, 500}, {135, 135}, {40, 40}},
      // Its short side (100) is under 135: the whole image fitted for the small one, cropped for the tiny.
      {"strip.jpg", 1000, 100, {1000, 100}, {135, 14}, {40, 40}},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(jpeg(c.name, c.width, c.height));
  auto made = generator(tool());
  ASSERT_EQ(generate(*made, paths), std::optional<bool>(true));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sizeOf(thumbnail(paths[i], "_THINT")), std::optional<Size>(cases[i].large));
    EXPECT_EQ(sizeOf(thumbnail(paths[i], "_THSML")), std::optional<Size>(cases[i].small));
    EXPECT_EQ(sizeOf(thumbnail(paths[i], "_THTIN")), std::optional<Size>(cases[i].tiny));
  }
  // The source list is gone once the thumbnails are made.
  EXPECT_FALSE(testsupport::TempDir::exists(work_ + "/source.dkthmtxt"));
}

TEST_F(ThumbnailGeneratorTest, AnUpperCaseExtensionQualifiesAndKeepsItsNameInTheMirroredFolder) {
  const std::string png = pictures_ + "/a.PNG";
  ASSERT_TRUE(testsupport::TestImages::writePng(png, 300, 200));
  ASSERT_EQ(::chown(png.c_str(), uid_, gid_), 0);
  EXPECT_TRUE(ThumbnailGenerator::isSupportedFileType(png));
  EXPECT_FALSE(ThumbnailGenerator::isSupportedFileType(pictures_ + "/notes.txt"));
  EXPECT_FALSE(ThumbnailGenerator::isSupportedFileType(pictures_ + ".jpg/noextension"));
  auto made = generator(tool());
  ASSERT_EQ(generate(*made, {png, pictures_ + "/notes.txt"}), std::optional<bool>(true));
  EXPECT_EQ(sizeOf(work_ + pictures_ + "/a.PNG_THINT"), std::optional<Size>(Size{300, 200}));
  EXPECT_EQ(sizeOf(work_ + pictures_ + "/a.PNG_THSML"), std::optional<Size>(Size{135, 135}));
  EXPECT_EQ(sizeOf(work_ + pictures_ + "/a.PNG_THTIN"), std::optional<Size>(Size{40, 40}));
}

TEST_F(ThumbnailGeneratorTest, ABitmapIsReadButADrawingNamedLikeAPhotoIsNeverDecoded) {
  const std::string bmp = pictures_ + "/scan.bmp";
  ASSERT_TRUE(testsupport::TestImages::writeBmp(bmp, 300, 200));
  // The image library would render a drawing whatever its name; only the image types' decoders may run.
  const std::string drawing = pictures_ + "/drawing.jpg";
  std::ofstream(drawing) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\">"
                            "<rect width=\"300\" height=\"200\" fill=\"red\"/></svg>";
  for (const auto& path : {bmp, drawing}) ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0);
  // The photo puts the drawing in a run over several images, the bitmap (whose decoder could read the
  // drawing) in one of its own.
  const std::string photo = jpeg("photo.jpg", 60, 50);
  auto made = generator(tool());
  ASSERT_EQ(generate(*made, {bmp, drawing, photo}), std::optional<bool>(true));
  EXPECT_TRUE(sizeOf(thumbnail(photo, "_THINT")));
  EXPECT_EQ(sizeOf(thumbnail(bmp, "_THINT")), std::optional<Size>(Size{300, 200}));
  EXPECT_EQ(sizeOf(thumbnail(bmp, "_THSML")), std::optional<Size>(Size{135, 135}));
  EXPECT_EQ(sizeOf(thumbnail(bmp, "_THTIN")), std::optional<Size>(Size{40, 40}));
  for (const char* suffix : {"_THINT", "_THSML", "_THTIN"})
    EXPECT_FALSE(testsupport::TempDir::exists(thumbnail(drawing, suffix))) << suffix;
}

TEST_F(ThumbnailGeneratorTest, TheProgramRunsAsTheProfileUserAndReadsOnlyThatUsersOwnFiles) {
  // A wrapper records the uid every run of the program has.
  const std::string uids = dir_.file("uids");
  const std::string wrapper = dir_.file("imgtool-wrapper");
  std::ofstream(wrapper) << "#!/bin/sh\nid -u >> '" << uids << "'\nexec '"
                         << testsupport::TestImages::imageTool() << "' \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);
  std::ofstream(uids).close();
  ::chown(uids.c_str(), uid_, gid_);

  const std::string own = jpeg("own.jpg", 400, 300);
  const std::string foreign = jpeg("foreign.jpg", 400, 300);
  ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);
  // A root-only image, and the user's link to it.
  const std::string secret = dir_.file("secret.jpg");
  ASSERT_TRUE(fs::copy_file(own, secret));
  ::chown(secret.c_str(), 0, 0);
  ::chmod(secret.c_str(), 0600);
  const std::string link = pictures_ + "/link.jpg";
  fs::create_symlink(secret, link);

  auto made = generator(tool(wrapper));
  ASSERT_EQ(generate(*made, {own, foreign, link}), std::optional<bool>(true));

  std::ifstream recorded(uids);
  std::set<std::string> seen;
  for (std::string line; std::getline(recorded, line);) seen.insert(line);
  EXPECT_EQ(seen, std::set<std::string>{std::to_string(uid_)});

  // Only the pipe's JPEGs of the user's own image are in the root-only work folder.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(work_)) {
    if (entry.is_directory()) continue;
    files.insert(entry.path().string());
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(sizeOf(entry.path().string())) << entry.path();
  }
  EXPECT_EQ(files, (std::set<std::string>{thumbnail(own, "_THINT"), thumbnail(own, "_THSML"),
                                          thumbnail(own, "_THTIN")}));
}

TEST_F(ThumbnailGeneratorTest, AListIsMadeInOneRunAndImagesOfAFailedRunGetRunsOfTheirOwn) {
  // The wrapper records each run's first argument; the failing one refuses any run over several images.
  const std::string runs = dir_.file("runs");
  std::ofstream(runs).close();
  ::chown(runs.c_str(), uid_, gid_);
  std::vector<std::string> photos;
  for (int i = 0; i < 4; ++i) photos.push_back(jpeg("p" + std::to_string(i) + ".jpg", 90, 60));
  // Not an image: no thumbnails of its own, and no harm to the others in its run.
  const std::string broken = pictures_ + "/broken.jpg";
  std::ofstream(broken) << "not a picture";
  ASSERT_EQ(::chown(broken.c_str(), uid_, gid_), 0);
  photos.insert(photos.begin() + 2, broken);
  struct Case {
    const char* name;
    const char* refuse;  // shell test for a run the wrapper fails
    std::vector<std::string> expectedRuns;
  };
  const std::vector<std::string> alone(photos.size(), "--thumbnails");
  std::vector<std::string> fallback{"--thumbnails-of"};
  fallback.insert(fallback.end(), alone.begin(), alone.end());
  for (const Case& c : {Case{"shared", "false", {"--thumbnails-of"}},
                        Case{"refused", "[ \"$1\" = --thumbnails-of ]", fallback}}) {
    SCOPED_TRACE(c.name);
    std::ofstream(runs, std::ios::trunc).close();
    fs::remove_all(work_ + pictures_);
    const std::string wrapper = dir_.file(std::string("imgtool-") + c.name);
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$1\" >> '" << runs << "'\nif " << c.refuse
                           << "; then exit 1; fi\nexec '" << testsupport::TestImages::imageTool() << "' \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    auto made = generator(tool(wrapper));
    ASSERT_EQ(generate(*made, photos), std::optional<bool>(true));
    std::ifstream recorded(runs);
    std::vector<std::string> seen;
    for (std::string line; std::getline(recorded, line);) seen.push_back(line);
    EXPECT_EQ(seen, c.expectedRuns);
    for (const auto& photo : photos) {
      for (const char* suffix : {"_THINT", "_THSML", "_THTIN"})
        EXPECT_EQ(testsupport::TempDir::exists(thumbnail(photo, suffix)), photo != broken) << photo << suffix;
    }
  }
}

TEST_F(ThumbnailGeneratorTest, WithoutAnOrdinaryUserTheProgramNeverRuns) {
  const std::string ran = dir_.file("ran");
  const std::string wrapper = dir_.file("imgtool-wrapper");
  std::ofstream(wrapper) << "#!/bin/sh\ntouch '" << ran << "'\nexit 1\n";
  ::chmod(wrapper.c_str(), 0755);
  const std::string image = jpeg("own.jpg", 50, 40);
  for (const std::string user : {"", "root", "no-such-user-here"}) {
    SCOPED_TRACE(user);
    auto with = tool(wrapper);
    with.userName = user;
    ThumbnailGenerator made(with);
    EXPECT_EQ(made.calImageSize(image), (std::pair<double, double>{0, 0}));
    EXPECT_FALSE(made.executeThumbnailGenerator({"--size", image}, std::nullopt));
  }
  EXPECT_FALSE(testsupport::TempDir::exists(ran));
}

TEST_F(ThumbnailGeneratorTest, AListedImageThatIsGoneFailsTheBatch) {
  const std::string first = jpeg("first.jpg", 60, 50);
  const std::string second = jpeg("second.jpg", 60, 50);
  auto made = generator(tool());
  ASSERT_EQ(generate(*made, {first, pictures_ + "/deleted.jpg", second}), std::optional<bool>(false));
  // The images after the missing one are not touched.
  EXPECT_FALSE(testsupport::TempDir::exists(thumbnail(second, "_THINT")));
  EXPECT_FALSE(testsupport::TempDir::exists(work_ + "/source.dkthmtxt"));
}

TEST_F(ThumbnailGeneratorTest, PathsThatWouldLeaveTheWorkFolderGetNoMirroredFolder) {
  auto made = generator(tool());
  for (const std::string path : {"relative/a.jpg", "/a/../../b.jpg", "/a/./b.jpg", "/a/two\nlines.jpg", ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(made->createDestinationHeirarchy(path));
  }
  EXPECT_EQ(made->createDestinationHeirarchy("/top.jpg"), std::optional<std::string>(work_ + "/"));
  EXPECT_EQ(made->createDestinationHeirarchy("/Volumes/Data/Photos/a.jpg"),
            std::optional<std::string>(work_ + "/Volumes/Data/Photos/"));
}

}  // namespace
}  // namespace velmor::daemon::thumbnail_test
