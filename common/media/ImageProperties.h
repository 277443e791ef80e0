// The metadata the image-metadata upload sends for each backed-up picture: when it was digitized, where it
// was taken and with which camera, read from the first image's EXIF, GPS and TIFF groups. Class operations
// without state; safe from any thread. Only the user's own programs use it (it parses the user's images).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class ImageProperties {
 public:
  // A property group: tag name ("DateTimeDigitized", "GPSLatitude", "Model", ...) to its value as text.
  using Group = std::map<std::string, std::string>;

  // The groups of the first image; nullopt when the file holds no readable image or no such group.
  static std::optional<Group> getExifPropertiesFor(const std::string& path);
  static std::optional<Group> getGPSPropertiesFor(const std::string& path);
  static std::optional<Group> getTiffPropertiesFor(const std::string& path);

  // The EXIF DateTimeDigitized in the upload form, or "".
  static std::string getImageDigitizedTime(const std::string& path);
  // Latitude and longitude as decimal degrees, negative in the south and west; "" for a value the group
  // lacks. Both are left as they are when the image has no GPS group.
  static void getGPSLocation(const std::string& path, std::string& latitude, std::string& longitude);
  // The camera model of the TIFF group, or "".
  static std::string getImageCapturedDeviceInfo(const std::string& path);
  // "yyyy:MM:dd HH:mm:ss" as "yyyy/MM/dd HH:mm:ss"; "" for a text without a blank.
  static std::string convertToAuthDateFormat(std::string_view exifDate);
};

}  // namespace velmor
