// The command lines of velmor-imgtool, read into one value: a centre crop ("-c" side side source "--out"
// target), a JPEG conversion ("-s" "format" "jpeg" "formatOptions" quality ["-Z" WxH] source "--out"
// target), a size query ("--size" source), all thumbnails of one image in one run ("--thumbnails" source
// then one to three outputs, each "fit" or "square", a WxH box and a quality), or the same for several
// images ("--thumbnails-of" a count, that many sources, then the outputs). A source or target of "-" is
// standard input or output. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::imgtool {

struct ImageToolArguments {
  enum class Kind { crop, convert, size, thumbnails };
  // One output of "--thumbnails": the whole image fitted into the box, or its centre square fitted.
  struct Output {
    bool square = false;
    std::pair<int, int> box;
    int quality = 0;
  };
  static constexpr std::size_t kMaxOutputs = 3;
  // Most images of one "--thumbnails-of" run.
  static constexpr std::size_t kMaxSources = 25;

  Kind kind = Kind::size;
  std::string source;
  // Thumbnails: every image, in order (the one source of "--thumbnails"); several only for "--thumbnails-of".
  std::vector<std::string> sources;
  std::string target;
  // Crop: the side of the square, in pixels.
  int side = 0;
  // Convert: JPEG quality 1-100 and, with "-Z", the box the image is fitted into.
  int quality = 0;
  std::optional<std::pair<int, int>> box;
  // Thumbnails, in the order they are written out.
  std::vector<Output> outputs;

  // nullopt, with the reason in `error`, for anything but the four forms.
  static std::optional<ImageToolArguments> parse(const std::vector<std::string>& arguments,
                                                 std::string& error);
};

}  // namespace velmor::imgtool
