#include "common/media/ImageProperties.h"

#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <vector>

namespace velmor {

namespace {

enum class Kind { exif, gps, tiff };

// The metadata of the file's first image; nullopt when it cannot be read.
std::optional<Exiv2::ExifData> exifOf(const std::string& path) {
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return std::nullopt;
    image->readMetadata();
    return image->exifData();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ImageProperties::Group> groupOf(const std::string& path, Kind kind) {
  const auto data = exifOf(path);
  if (!data) return std::nullopt;
  const char* prefix = kind == Kind::exif  ? "Exif.Photo."
                       : kind == Kind::gps ? "Exif.GPSInfo."
                                           : "Exif.Image.";
  ImageProperties::Group group;
  try {
    for (const auto& datum : *data) {
      const std::string key = datum.key();
      if (key.rfind(prefix, 0) != 0) continue;
      std::string text = datum.toString();
      while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
      group[datum.tagName()] = std::move(text);
    }
  } catch (...) {
    return std::nullopt;
  }
  if (group.empty()) return std::nullopt;
  return group;
}

// Degrees, minutes and seconds as rationals ("48/1 51/1 3000/100") in decimal degrees.
std::optional<double> degreesOf(const std::string& rationals) {
  std::vector<double> parts;
  std::size_t start = 0;
  while (start < rationals.size() && parts.size() < 3) {
    const auto end = rationals.find(' ', start);
    const std::string part =
        rationals.substr(start, end == std::string::npos ? std::string::npos : end - start);
    long long numerator = 0;
    long long denominator = 0;
    if (std::sscanf(part.c_str(), "%lld/%lld", &numerator, &denominator) != 2 || denominator == 0)
      return std::nullopt;
    parts.push_back(static_cast<double>(numerator) / static_cast<double>(denominator));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  double degrees = parts[0];
  if (parts.size() > 1) degrees += parts[1] / 60;
  if (parts.size() > 2) degrees += parts[2] / 3600;
  if (!std::isfinite(degrees)) return std::nullopt;
  return degrees;
}

std::string coordinate(const ImageProperties::Group& gps, const char* valueTag, const char* refTag,
                       const char* negative) {
  const auto value = gps.find(valueTag);
  if (value == gps.end()) return "";
  const auto degrees = degreesOf(value->second);
  if (!degrees) return "";
  const auto ref = gps.find(refTag);
  const bool flip = ref != gps.end() && ref->second == negative;
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", flip ? -*degrees : *degrees);
  return text;
}

}  // namespace

std::optional<ImageProperties::Group> ImageProperties::getExifPropertiesFor(const std::string& path) {
  return groupOf(path, Kind::exif);
}

std::optional<ImageProperties::Group> ImageProperties::getGPSPropertiesFor(const std::string& path) {
  return groupOf(path, Kind::gps);
}

std::optional<ImageProperties::Group> ImageProperties::getTiffPropertiesFor(const std::string& path) {
  return groupOf(path, Kind::tiff);
}

std::string ImageProperties::getImageDigitizedTime(const std::string& path) {
  const auto exif = getExifPropertiesFor(path);
  if (!exif) return "";
  const auto it = exif->find("DateTimeDigitized");
  return it == exif->end() ? "" : convertToAuthDateFormat(it->second);
}

void ImageProperties::getGPSLocation(const std::string& path, std::string& latitude, std::string& longitude) {
  const auto gps = getGPSPropertiesFor(path);
  if (!gps) return;
  latitude = coordinate(*gps, "GPSLatitude", "GPSLatitudeRef", "S");
  longitude = coordinate(*gps, "GPSLongitude", "GPSLongitudeRef", "W");
}

std::string ImageProperties::getImageCapturedDeviceInfo(const std::string& path) {
  const auto tiff = getTiffPropertiesFor(path);
  if (!tiff) return "";
  const auto it = tiff->find("Model");
  return it == tiff->end() ? "" : it->second;
}

std::string ImageProperties::convertToAuthDateFormat(std::string_view exifDate) {
  const auto blank = exifDate.find(' ');
  if (blank == std::string_view::npos) return "";
  std::string date(exifDate.substr(0, blank));
  for (auto& c : date)
    if (c == ':') c = '/';
  const auto next = exifDate.find(' ', blank + 1);
  const std::string_view time =
      exifDate.substr(blank + 1, next == std::string_view::npos ? std::string_view::npos : next - blank - 1);
  return date + " " + std::string(time);
}

}  // namespace velmor
