#include "daemon/engine/ThumbnailGenerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "common/foundation/DKUtilityFormats.h"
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

// One image's thumbnails at the start of the program's answer, taken off it: a "<w> <h>" line, then each
// of the `count` outputs as a "<length>" line and that many bytes (empty for one not made). nullopt when the
// block is incomplete or malformed.
std::optional<std::vector<std::string>> takeThumbnails(std::string_view& answer, std::size_t count) {
  auto line = [&answer]() -> std::optional<std::string_view> {
    const auto end = answer.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = answer.substr(0, end);
    answer.remove_prefix(end + 1);
    return text;
  };
  if (!line()) return std::nullopt;
  std::vector<std::string> out;
  while (out.size() < count) {
    const auto length = line();
    if (!length || length->empty() || length->size() > 12 ||
        length->find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const std::size_t size = std::stoull(std::string(*length));
    if (size > answer.size()) return std::nullopt;
    out.emplace_back(answer.substr(0, size));
    answer.remove_prefix(size);
  }
  return out;
}

// The types only ImageMagick's decoder reads: the program loads it only in a run of that one image.
bool needsRunOfItsOwn(std::string_view path) {
  const std::string ext = lowerExtensionOf(path);
  return ext == "bmp" || ext == "dib" || ext == "rle" || ext == "psd" || ext == "tga";
}

// The thumbnails' files: root's alone, like the folder they lie in.
constexpr unsigned kFileMode = 0600;
constexpr unsigned kFolderMode = 0700;

}  // namespace detail_thumbnail_generator

namespace tg = detail_thumbnail_generator;

ThumbnailGenerator::ThumbnailGenerator(ImageTool tool)
    : tool_(std::move(tool)),
      thumbNailOperatioQueue_(platform::DispatchQueue::serial("thumbNailOperatioQueue")) {}

bool ThumbnailGenerator::isSupportedFileType(std::string_view path) {
  return DKUtility::isSupportedImage(path);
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
  // A list that was never written or holds nothing ends the batch as a failed one: its controller and work
  // folder go, and nothing is uploaded.
  if (paths.empty()) {
    report(false);
    return;
  }
  // The images up to the first one that is gone (which fails the batch), each with its mirrored folder.
  bool finished = true;
  std::vector<Image> images;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      finished = false;
      break;
    }
    if (const auto folder = createDestinationHeirarchy(path))
      images.push_back({path, *folder + platform::Paths::lastComponent(path)});
  }
  makeThumbnails(images);
  platform::SecureFile::remove(listPath);
  report(finished);
}

void ThumbnailGenerator::makeThumbnails(const std::vector<Image>& images) {
  // The program's start-up costs more than a photo's thumbnails: one run reads every image of the list
  // and makes all three of each. An image the run gave no whole answer for (the run failed or was stopped)
  // gets a run of its own, as does one whose type needs the decoder a shared run never loads.
  const struct {
    const char* shape;
    Size box;
    const char* quality;
    const char* suffix;
  } outputs[] = {{"fit", mIntermediateSize1_, "62", "_THINT"},
                 {"square", mIntermediateSize2_, "62", "_THSML"},
                 {"square", mIntermediateSize3_, "80", "_THTIN"}};
  const auto run = [&](const std::vector<const Image*>& batch) {
    std::vector<std::string> arguments;
    if (batch.size() == 1) {
      arguments = {"--thumbnails", batch.front()->path};
    } else {
      arguments = {"--thumbnails-of", std::to_string(batch.size())};
      for (const Image* image : batch) arguments.push_back(image->path);
    }
    for (const auto& output : outputs) arguments.insert(arguments.end(), {output.shape, tg::boxText(output.box), output.quality});
    std::vector<const Image*> unanswered;
    const auto made = executeThumbnailGenerator(arguments, std::nullopt);
    std::string_view answer = made ? std::string_view(*made) : std::string_view();
    for (const Image* image : batch) {
      const auto jpegs = made ? tg::takeThumbnails(answer, std::size(outputs)) : std::nullopt;
      if (!jpegs) {
        unanswered.push_back(image);
        continue;
      }
      for (std::size_t i = 0; i < jpegs->size(); ++i) {
        // An image the program could not read, or a thumbnail it could not make, leaves that file out.
        if (tg::isJpeg((*jpegs)[i]))
          platform::SecureFile::writeAtomically(image->base + outputs[i].suffix, (*jpegs)[i], tg::kFileMode);
      }
    }
    return unanswered;
  };
  std::vector<const Image*> shared;
  std::vector<const Image*> alone;
  for (const Image& image : images) (tg::needsRunOfItsOwn(image.path) ? alone : shared).push_back(&image);
  for (std::size_t start = 0; start < shared.size(); start += kListLength) {
    const auto from = shared.begin() + static_cast<std::ptrdiff_t>(start);
    const std::vector<const Image*> batch(from, from + static_cast<std::ptrdiff_t>(std::min(kListLength, shared.size() - start)));
    const auto unanswered = batch.size() > 1 ? run(batch) : batch;
    alone.insert(alone.end(), unanswered.begin(), unanswered.end());
  }
  for (const Image* image : alone) run({image});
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
