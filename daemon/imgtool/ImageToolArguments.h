// The command lines of velmor-imgtool, read into one value: a centre crop ("-c" side side source "--out"
// target), a JPEG conversion ("-s" "format" "jpeg" "formatOptions" quality ["-Z" WxH] source "--out"
// target) or a size query ("--size" source). A source or target of "-" is standard input or output.
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::imgtool {

struct ImageToolArguments {
  enum class Kind { crop, convert, size };
  Kind kind = Kind::size;
  std::string source;
  std::string target;
  // Crop: the side of the square, in pixels.
  int side = 0;
  // Convert: JPEG quality 1-100 and, with "-Z", the box the image is fitted into.
  int quality = 0;
  std::optional<std::pair<int, int>> box;

  // nullopt, with the reason in `error`, for anything but the three forms.
  static std::optional<ImageToolArguments> parse(const std::vector<std::string>& arguments,
                                                 std::string& error);
};

}  // namespace velmor::imgtool
