// The picture's date, place and camera as the metadata upload reads them, from small JPEGs whose tags the
// test writes.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <fstream>
#include <functional>

#include "common/media/ImageProperties.h"
#include "tests/common/media/TaggedJpeg.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

// Each test gets a fixture of its own, and with it its own folder, so equal file names in
// different tests don't meet.
class ImagePropertiesTest : public ::testing::Test {
 protected:
  // A copy of the plain JPEG with the tags the function sets (none: no metadata at all).
  std::string image(const std::string& name, const std::function<void(Exiv2::ExifData&)>& tags = {}) const {
    return media_test::writeTaggedJpeg(dir_.file(name), tags);
  }
  testsupport::TempDir dir_;
};

TEST_F(ImagePropertiesTest, TheDigitizedDateComesInTheUploadForm) {
  const auto dated = image("dated.jpg", [](Exiv2::ExifData& d) {
    d["Exif.Photo.DateTimeDigitized"] = "2019:05:03 14:22:10";
    // A different date in the neighbouring tag: code that read the original date instead of the
    // digitized one would return 2001 and fail here.
    d["Exif.Photo.DateTimeOriginal"] = "2001:01:01 00:00:00";
  });
  EXPECT_EQ(ImageProperties::getImageDigitizedTime(dated), "2019/05/03 14:22:10");
  const auto dateOnly =
      image("date-only.jpg", [](Exiv2::ExifData& d) { d["Exif.Photo.DateTimeDigitized"] = "2019:05:03"; });
  EXPECT_EQ(ImageProperties::getImageDigitizedTime(dateOnly), "");
  struct Case {
    const char* text;
    const char* expected;
  };
  // The text needs both a date and a time, or the result is empty. Only the date's colons turn
  // into slashes, and whatever follows the time is dropped, so " extra" leaves no trace.
  for (const Case c : {Case{"2019:05:03 14:22:10", "2019/05/03 14:22:10"}, Case{"2019:05:03", ""},
                       Case{"", ""}, Case{"2019:05:03 14:22:10 extra", "2019/05/03 14:22:10"}}) {
    EXPECT_EQ(ImageProperties::convertToAuthDateFormat(c.text), c.expected) << c.text;
  }
}

TEST_F(ImagePropertiesTest, AnImageWithoutMetadataOrNoImageAtAllGivesEmptyTextsAndLeavesThePlaceAlone) {
  const std::string notImage = dir_.write("notes.jpg", "not an image");
  for (const auto& path : {image("plain.jpg"), notImage, dir_.file("missing.jpg")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ImageProperties::getImageDigitizedTime(path), "");
    EXPECT_EQ(ImageProperties::getImageCapturedDeviceInfo(path), "");
    EXPECT_FALSE(ImageProperties::getExifPropertiesFor(path));
    // Two different seeds, so that clearing, overwriting or swapping the outputs would all be
    // noticed.
    std::string latitude = "kept";
    std::string longitude = "kept too";
    ImageProperties::getGPSLocation(path, latitude, longitude);
    EXPECT_EQ(latitude, "kept");
    EXPECT_EQ(longitude, "kept too");
  }
}

TEST_F(ImagePropertiesTest, SouthernAndWesternPlacesAreNegativeAndAMissingValueIsEmpty) {
  struct Case {
    const char* latitudeRef;
    const char* longitudeRef;
    bool withLatitude;
    const char* latitude;
    const char* longitude;
  };
  // The expected values are degrees + minutes/60 + seconds/3600 with six decimals: 48 + 51/60 +
  // 30/3600 = 48.858333 and 2 + 17/60 + 4.02/3600 = 2.284450. S and W only turn the sign. The last
  // case has a latitude reference but no latitude, and the longitude must still come through.
  const Case cases[] = {
      {"N", "E", true, "48.858333", "2.284450"},
      {"S", "W", true, "-48.858333", "-2.284450"},
      {"N", "W", false, "", "-2.284450"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.latitudeRef) + c.longitudeRef);
    const auto path = image("place.jpg", [&c](Exiv2::ExifData& d) {
      // EXIF stores degrees, minutes and seconds as three fractions; 3000/100 is 30 seconds, which
      // checks that the denominator is divided out.
      if (c.withLatitude) d["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 3000/100";
      d["Exif.GPSInfo.GPSLatitudeRef"] = c.latitudeRef;
      d["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4020/1000";
      d["Exif.GPSInfo.GPSLongitudeRef"] = c.longitudeRef;
    });
    // The seed tells a cleared output from an untouched one: with GPS tags present a missing value
    // is overwritten with an empty text, while an image without metadata leaves the seed.
    std::string latitude = "before";
    std::string longitude = "before";
    ImageProperties::getGPSLocation(path, latitude, longitude);
    EXPECT_EQ(latitude, c.latitude);
    EXPECT_EQ(longitude, c.longitude);
  }
}

TEST_F(ImagePropertiesTest, TheCameraModelComesFromTheTiffGroup) {
  const auto camera = image("camera.jpg", [](Exiv2::ExifData& d) {
    d["Exif.Image.Make"] = "Maker";
    d["Exif.Image.Model"] = "Model X100";
  });
  EXPECT_EQ(ImageProperties::getImageCapturedDeviceInfo(camera), "Model X100");
  // The maker alone must not stand in for the model. The group itself is still found below, so the
  // empty text means a missing tag and not a failed read.
  const auto noModel = image("no-model.jpg", [](Exiv2::ExifData& d) { d["Exif.Image.Make"] = "Maker"; });
  EXPECT_EQ(ImageProperties::getImageCapturedDeviceInfo(noModel), "");
  EXPECT_TRUE(ImageProperties::getTiffPropertiesFor(noModel));
}

}  // namespace
}  // namespace velmor
