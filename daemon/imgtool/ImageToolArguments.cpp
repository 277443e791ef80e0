/*
 * Recognises a command line by its argument count and fixed words, then checks its numbers and
 * fills one ImageToolArguments value. The forms are tried in turn, and the two thumbnail forms
 * share one loop over their outputs. A line that matches no form ends at the usage text, while a
 * bad value in a recognised form gets its own reason.
 */
#include "daemon/imgtool/ImageToolArguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmor::imgtool {

namespace {

// Image sides the tool accepts; larger values are no photo and only cost memory.
constexpr double kMaxSide = 100000;

// A positive dimension written as a plain or "%lf" number ("135", "135.000000"), rounded to pixels.
std::optional<int> dimension(const std::string& text) {
  // Admitting only digits and dots keeps out signs, spaces, exponents, "inf" and hexadecimal,
  // which strtod would accept.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end test refuses "1.2.3", where strtod stops after "1.2". The range is tested before
  // rounding, so "0.9" is refused although it would round to 1.
  if (errno != 0 || end != text.c_str() + text.size() || !(value >= 1) || value > kMaxSide)
    return std::nullopt;
  return static_cast<int>(std::lround(value));
}

std::optional<int> parseQuality(const std::string& text) {
  const auto quality = dimension(text);
  // The limit applies after rounding: "100.4" passes as 100, "100.5" becomes 101 and is refused.
  if (!quality || *quality > 100) return std::nullopt;
  return quality;
}

std::optional<std::pair<int, int>> parseBox(const std::string& text) {
  // Splits at the first "x", so "800x600" gives 800 and 600. In "800x600x2" the second part still
  // holds an "x" and dimension() refuses it.
  const auto x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const auto width = dimension(text.substr(0, x));
  const auto height = dimension(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

}  // namespace

std::optional<ImageToolArguments> ImageToolArguments::parse(const std::vector<std::string>& a,
                                                            std::string& error) {
  ImageToolArguments out;
  if (a.size() == 2 && a[0] == "--size") {
    out.kind = Kind::size;
    out.source = a[1];
    return out;
  }
  if (a.size() == 6 && a[0] == "-c" && a[4] == "--out") {
    const auto first = dimension(a[1]);
    const auto second = dimension(a[2]);
    // The sides are compared as rounded pixels, so "135" and "135.000000" match.
    if (!first || !second || *first != *second) {
      error = "the crop takes one square side, written twice";
      return std::nullopt;
    }
    out.kind = Kind::crop;
    out.side = *first;
    out.source = a[3];
    out.target = a[5];
    return out;
  }
  if ((a.size() == 8 || a.size() == 10) && a[0] == "-s" && a[1] == "format" && a[2] == "jpeg" &&
      a[3] == "formatOptions" && a[a.size() - 2] == "--out") {
    const auto quality = parseQuality(a[4]);
    if (!quality) {
      error = "the quality is a number from 1 to 100";
      return std::nullopt;
    }
    out.kind = Kind::convert;
    out.quality = *quality;
    if (a.size() == 10) {
      if (a[5] != "-Z" || !(out.box = parseBox(a[6]))) {
        error = "the box is written WIDTHxHEIGHT after -Z";
        return std::nullopt;
      }
    }
    // Counting from the end serves both lengths: the source is a[5] without "-Z" and a[7] with it.
    out.source = a[a.size() - 3];
    out.target = a[a.size() - 1];
    return out;
  }
  // "--thumbnails SOURCE" or "--thumbnails-of N SOURCE...", then the outputs.
  std::size_t first = 0;
  if (a.size() >= 2 && a[0] == "--thumbnails") {
    out.sources = {a[1]};
    first = 2;
  } else if (a.size() >= 2 && a[0] == "--thumbnails-of") {
    const auto count = dimension(a[1]);
    // The count is bounded and checked against the arguments present before the iterators below
    // use it. A dot is refused, so "2.0" is no count.
    if (!count || a[1].find('.') != std::string::npos || static_cast<std::size_t>(*count) > kMaxSources ||
        a.size() < 2 + static_cast<std::size_t>(*count)) {
      error = "--thumbnails-of takes a count from 1 to 25 and that many images";
      return std::nullopt;
    }
    out.sources.assign(a.begin() + 2, a.begin() + 2 + *count);
    first = 2 + static_cast<std::size_t>(*count);
  }
  // first is still 0 when neither thumbnail form matched. For "--thumbnails-of 2 a b fit 800x600
  // 80", first is 4 and the remaining 3 arguments make one output.
  if (first != 0 && a.size() >= first + 3 && (a.size() - first) % 3 == 0 &&
      (a.size() - first) / 3 <= kMaxOutputs) {
    out.kind = Kind::thumbnails;
    // main() picks the decoder by source when there is a single image, so it must be set here too.
    out.source = out.sources.front();
    for (std::size_t i = first; i < a.size(); i += 3) {
      const auto box = parseBox(a[i + 1]);
      const auto quality = parseQuality(a[i + 2]);
      if ((a[i] != "fit" && a[i] != "square") || !box || !quality) {
        error = "each thumbnail is fit or square, a WIDTHxHEIGHT box and a quality from 1 to 100";
        return std::nullopt;
      }
      out.outputs.push_back({a[i] == "square", *box, *quality});
    }
    return out;
  }
  error =
      "usage: -c SIDE SIDE SOURCE --out TARGET | -s format jpeg formatOptions QUALITY [-Z WxH] SOURCE --out "
      "TARGET | --size SOURCE | {--thumbnails SOURCE | --thumbnails-of N SOURCE...} {fit|square} WxH QUALITY ...";
  return std::nullopt;
}

}  // namespace velmor::imgtool
