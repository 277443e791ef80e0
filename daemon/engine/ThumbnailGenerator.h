// Makes the three JPEG thumbnails of each image of a batch in the batch's work folder, in a tree that
// mirrors the images' folders. The daemon never opens a user's image: the image program (resource
// "ImageToolPath") runs as the profile's user, with a time-out, opens the image itself and hands each
// result back through a pipe; only those bytes are written into the root-owned work folder. Owned by its
// controller; use from one thread at a time (the batch's). Reports reach the delegate on the generator's
// own serial queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/engine/Thumbnailhandler.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class ThumbnailGenerator {
 public:
  struct Size {
    double width = 0;
    double height = 0;
  };
  // How the image program is run.
  struct ImageTool {
    std::string path;
    // The profile's user; the program never runs without one, nor as root.
    std::string userName;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Results longer than this are dropped (and the program stopped).
    std::size_t outputLimit = std::size_t{128} << 20;
  };

  static constexpr std::string_view kSourceListName = "source.dkthmtxt";
  // Most paths in one source list.
  static constexpr std::size_t kListLength = 25;

  explicit ThumbnailGenerator(ImageTool tool);
  ThumbnailGenerator(const ThumbnailGenerator&) = delete;
  ThumbnailGenerator& operator=(const ThumbnailGenerator&) = delete;

  void setDelegate(std::weak_ptr<Thumbnailhandler> delegate) { thumbnailDelegate_ = std::move(delegate); }
  void setInternediateSize1(Size size) { mIntermediateSize1_ = size; }
  void setIntermediateSize2(Size size) { mIntermediateSize2_ = size; }
  void setIntermediateSize3(Size size) { mIntermediateSize3_ = size; }
  Size intermediateSize1() const { return mIntermediateSize1_; }
  Size intermediateSize2() const { return mIntermediateSize2_; }
  Size intermediateSize3() const { return mIntermediateSize3_; }
  void setDestinationFolder(std::string folder) { mDestinationFolder_ = std::move(folder); }
  const std::string& destinationFolder() const { return mDestinationFolder_; }
  std::int32_t fileCounter() const { return fileCounter_; }

  // Collects one image path for the source list (other types are ignored); a full list is written.
  void saveSourceFilesList(const std::string& path);
  // Writes the collected paths as the source list of the destination folder, when there are any.
  void writeSourceFilesList();
  // Generates on the calling thread.
  void generateThumbnailsSync() { start(); }
  // Reads the source list, makes every image's thumbnails, deletes the list and reports.
  void start();

  // One of the image types that get thumbnails (the extension, in any case).
  static bool isSupportedFileType(std::string_view path);
  // 0 TIFF, 1 BMP, 2 GIF, 3 JPEG (and anything else), 4 PNG, 5 JPEG 2000.
  static int imageType(std::string_view path);

  // The image's pixel size as the image program reads it; 0 x 0 when it cannot.
  std::pair<double, double> calImageSize(const std::string& path);
  // The mirrored folder of an image inside the destination folder, created, ending in "/"; nullopt for a
  // path that is not absolute, holds "." or ".." components or a line break, or when a folder cannot be
  // made.
  std::optional<std::string> createDestinationHeirarchy(const std::string& path);
  // The centre square of the image (lossless), or nullopt when the image is square already, smaller than
  // the box, or the program failed.
  std::optional<std::string> cropImage(const std::string& source, double width, double height, Size box);
  // Converts (and, when it does not fit the box, fits) the image at `source`, or the bytes of `input`
  // when given, into a JPEG at `target`. False for an unknown thumbnail type or when no JPEG came back.
  bool scaleImage(const std::string& source, const std::optional<std::string>& input, double width,
                  double height, Size box, std::string_view quality, const std::string& target, int kind,
                  int thumbnailType);
  // Runs the image program; its standard output when it exited with 0 within the limits.
  std::optional<std::string> executeThumbnailGenerator(const std::vector<std::string>& arguments,
                                                       const std::optional<std::string>& input);

 private:
  // An image of the list and where its thumbnails go ("<mirrored folder>/<name>", the suffix added).
  struct Image {
    std::string path;
    std::string base;
  };

  void report(bool finished);
  // The three thumbnails of each image.
  void makeThumbnails(const std::vector<Image>& images);

  const ImageTool tool_;
  Size mIntermediateSize1_;
  Size mIntermediateSize2_;
  Size mIntermediateSize3_;
  std::string mDestinationFolder_;
  std::vector<std::string> filesListArray_;
  std::int32_t fileCounter_ = 0;
  std::weak_ptr<Thumbnailhandler> thumbnailDelegate_;
  std::shared_ptr<platform::DispatchQueue> thumbNailOperatioQueue_;
};

}  // namespace velmor::daemon
