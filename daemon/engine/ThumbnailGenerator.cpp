#include "daemon/engine/ThumbnailGenerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace detail_thumbnail_generator {

std::string lowerExtensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::string decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf", value);
  return text;
}

bool isJpeg(const std::string& bytes) {
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// A box as the program reads it: whole pixels, "WIDTHxHEIGHT".
std::string boxText(ThumbnailGenerator::Size box) {
  return std::to_string(std::lround(box.width)) + "x" + std::to_string(std::lround(box.height));
}

// The thumbnails in the program's answer: a "<w> <h>" line, then each output as a "<length>" line and that
// many bytes. Empty texts for what is missing or malformed; never more than `count`.
std::vector<std::string> thumbnailsIn(std::string_view answer, std::size_t count) {
  std::vector<std::string> out;
  auto line = [&answer]() -> std::optional<std::string_view> {
    const auto end = answer.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = answer.substr(0, end);
    answer.remove_prefix(end + 1);
    return text;
  };
  if (!line()) return out;
  while (out.size() < count) {
    const auto length = line();
    if (!length || length->empty() || length->size() > 12 ||
        length->find_first_not_of("0123456789") != std::string_view::npos)
      break;
    const std::size_t size = std::stoull(std::string(*length));
    if (size > answer.size()) break;
    out.emplace_back(answer.substr(0, size));
    answer.remove_prefix(size);
  }
  return out;
}

// The thumbnails' files: root's alone, like the folder they lie in.
constexpr unsigned kFileMode = 0600;
constexpr unsigned kFolderMode = 0700;

}  // namespace detail_thumbnail_generator

namespace tg = detail_thumbnail_generator;

ThumbnailGenerator::ThumbnailGenerator(ImageTool tool)
    : tool_(std::move(tool)),
      thumbNailOperatioQueue_(platform::DispatchQueue::serial("thumbNailOperatioQueue")) {}

const std::set<std::string, std::less<>>& ThumbnailGenerator::fileExtensions() {
  static const std::set<std::string, std::less<>> extensions{
      "tif", "tiff", "bmp", "dib", "rle", "gif", "jpg", "jpeg", "jpe", "jfif", "png", "jp2", "psd", "tga"};
  return extensions;
}

bool ThumbnailGenerator::isSupportedFileType(std::string_view path) {
  return fileExtensions().count(tg::lowerExtensionOf(path)) > 0;
}

int ThumbnailGenerator::imageType(std::string_view path) {
  const std::string ext = tg::lowerExtensionOf(path);
  if (ext == "tif" || ext == "tiff") return 0;
  if (ext == "bmp" || ext == "dib" || ext == "rle") return 1;
  if (ext == "gif") return 2;
  if (ext == "png") return 4;
  if (ext == "jp2") return 5;
  return 3;
}

void ThumbnailGenerator::saveSourceFilesList(const std::string& path) {
  if (!isSupportedFileType(path)) return;
  filesListArray_.push_back(path);
  if (filesListArray_.size() == kListLength) writeSourceFilesList();
}

void ThumbnailGenerator::writeSourceFilesList() {
  if (filesListArray_.empty()) return;
  platform::PlistArray list;
  for (const auto& path : filesListArray_) list.emplace_back(path);
  platform::SecureFile::writeAtomically(platform::Paths::join(mDestinationFolder_, kSourceListName),
                                        platform::PropertyList::toXml(platform::PlistValue(std::move(list))),
                                        tg::kFileMode);
  ++fileCounter_;
  filesListArray_.clear();
}

void ThumbnailGenerator::report(bool finished) {
  // Held now, not when the report runs: the batch that made the thumbnails may let go of its controller
  // right after this call (the last batch ends the account's thumbnail job), and the report would then find
  // no one to upload them. The controller owns this generator, so the generator lives as long.
  const auto handler = thumbnailDelegate_.lock();
  if (!handler) return;
  thumbNailOperatioQueue_->async([handler, self = this, finished] {
    if (finished)
      handler->didThumbnailGeneratorFinished(*self);
    else
      handler->didThumbnailGenerationFailed(*self);
  });
}

void ThumbnailGenerator::start() {
  if (const auto handler = thumbnailDelegate_.lock()) handler->didThumbnailGeneratorStarted(*this);
  const std::string listPath = platform::Paths::join(mDestinationFolder_, kSourceListName);
  std::vector<std::string> paths;
  if (const auto bytes =
          platform::SecureFile::readOwned(listPath, platform::PlistLimits{}.maxBytes, std::nullopt)) {
    if (const auto value = platform::PropertyList::parse(*bytes); value && value->asArray()) {
      for (const auto& entry : *value->asArray())
        if (const auto* text = entry.asString()) paths.push_back(*text);
    }
  }
  if (paths.empty()) return;
  bool finished = true;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!makeThumbnails(path)) {
      finished = false;
      break;
    }
  }
  platform::SecureFile::remove(listPath);
  report(finished);
}

bool ThumbnailGenerator::makeThumbnails(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const auto folder = createDestinationHeirarchy(path);
  if (!folder) return true;
  const std::string base = *folder + platform::Paths::lastComponent(path);
  // One run of the program reads the image once and makes all three: its start-up costs more than the
  // thumbnails of a photo.
  const struct {
    const char* shape;
    Size box;
    const char* quality;
    const char* suffix;
  } outputs[] = {{"fit", mIntermediateSize1_, "62", "_THINT"},
                 {"square", mIntermediateSize2_, "62", "_THSML"},
                 {"square", mIntermediateSize3_, "80", "_THTIN"}};
  std::vector<std::string> arguments{"--thumbnails", path};
  for (const auto& output : outputs) {
    arguments.insert(arguments.end(), {output.shape, tg::boxText(output.box), output.quality});
  }
  const auto made = executeThumbnailGenerator(arguments, std::nullopt);
  if (!made) return true;
  const auto jpegs = tg::thumbnailsIn(*made, std::size(outputs));
  for (std::size_t i = 0; i < jpegs.size(); ++i) {
    // An image the program could not read, or a thumbnail it could not make, leaves that file out.
    if (tg::isJpeg(jpegs[i]))
      platform::SecureFile::writeAtomically(base + outputs[i].suffix, jpegs[i], tg::kFileMode);
  }
  return true;
}

std::pair<double, double> ThumbnailGenerator::calImageSize(const std::string& path) {
  const auto output = executeThumbnailGenerator({"--size", path}, std::nullopt);
  if (!output) return {0, 0};
  long width = 0;
  long height = 0;
  if (std::sscanf(output->c_str(), "%ld %ld", &width, &height) != 2 || width < 0 || height < 0) return {0, 0};
  return {static_cast<double>(width), static_cast<double>(height)};
}

std::optional<std::string> ThumbnailGenerator::createDestinationHeirarchy(const std::string& path) {
  // A line break would split the upload list's line; no list of the backup carries such a name either.
  if (path.empty() || path.front() != '/' || path.find('\n') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  parts.pop_back();  // the file name
  std::string current = mDestinationFolder_;
  for (const auto& part : parts) {
    if (part == "." || part == "..") return std::nullopt;
    if (!platform::SecureFile::createFolderInFolder(current, part, tg::kFolderMode)) return std::nullopt;
    current = platform::Paths::join(current, part);
  }
  return current + "/";
}

std::optional<std::string> ThumbnailGenerator::cropImage(const std::string& source, double width,
                                                         double height, Size box) {
  if (width == height) return std::nullopt;
  const double side = std::min(width, height);
  if (box.width > side) return std::nullopt;
  return executeThumbnailGenerator({"-c", tg::decimal(side), tg::decimal(side), source, "--out", "-"},
                                   std::nullopt);
}

bool ThumbnailGenerator::scaleImage(const std::string& source, const std::optional<std::string>& input,
                                    double width, double height, Size box, std::string_view quality,
                                    const std::string& target, int /*kind*/, int thumbnailType) {
  if (thumbnailType < 0 || thumbnailType > 2) return false;
  const std::string from = input ? std::string("-") : source;
  std::vector<std::string> arguments{"-s", "format", "jpeg", "formatOptions", std::string(quality)};
  if (!(box.width >= width && box.height >= height)) {
    arguments.push_back("-Z");
    arguments.push_back(tg::decimal(box.width) + "x" + tg::decimal(box.height));
  }
  arguments.insert(arguments.end(), {from, "--out", "-"});
  const auto jpeg = executeThumbnailGenerator(arguments, input);
  if (!jpeg || !tg::isJpeg(*jpeg)) return false;
  return platform::SecureFile::writeAtomically(target, *jpeg, tg::kFileMode).ok();
}

std::optional<std::string> ThumbnailGenerator::executeThumbnailGenerator(
    const std::vector<std::string>& arguments, const std::optional<std::string>& input) {
  // Root never decodes a user's image: without a user of its own the program does not run.
  const auto ids = platform::Paths::idsForUser(tool_.userName);
  if (tool_.path.empty() || tool_.path.front() != '/' || !ids || ids->first == 0) return std::nullopt;
  platform::Process process(tool_.path, arguments);
  process.setEnvironment({{"VIPS_CONCURRENCY", "1"}});
  process.setWorkingDirectory("/");
  process.setUser(tool_.userName);
  process.setTimeout(tool_.timeout);
  if (input) process.setStandardInput(*input);

  struct Collected {
    std::mutex mutex;
    std::string output;
    bool overLimit = false;
    bool succeeded = false;
  };
  auto collected = std::make_shared<Collected>();
  const std::size_t limit = tool_.outputLimit;
  platform::Process* running = &process;
  const bool started = process.start(
      [collected, limit, running](std::string_view chunk) {
        std::lock_guard lock(collected->mutex);
        if (collected->overLimit) return;
        if (collected->output.size() + chunk.size() > limit) {
          collected->overLimit = true;
          collected->output.clear();
          running->sendSignal(SIGKILL);
          return;
        }
        collected->output.append(chunk);
      },
      [](std::string_view) {},
      [collected](const platform::ProcessResult& result) {
        std::lock_guard lock(collected->mutex);
        collected->succeeded = result.succeeded();
      });
  process.waitUntilExit();
  if (!started) return std::nullopt;
  std::lock_guard lock(collected->mutex);
  if (!collected->succeeded || collected->overLimit) return std::nullopt;
  return std::move(collected->output);
}

}  // namespace velmor::daemon
