#include "common/media/ImageMDUploadController.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <future>

#include "common/logging/Backup.h"
#include "common/media/ImageProperties.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace image_md_detail {

bool isFile(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// A metadata value as one field of its line: no control characters, and "|" (the field separator) a blank.
std::string fieldText(const std::string& value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    out += c == '|' ? ' ' : c;
  }
  return out;
}

std::string folderTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, " %m-%d-%Y-%H-%M-%S", &parts);
  return buffer;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace image_md_detail

namespace imd = image_md_detail;

std::shared_ptr<ImageMDUploadController> ImageMDUploadController::initWithUserDetails(
    platform::PlistDict details, std::string workRoot, std::shared_ptr<platform::Clock> clock) {
  return std::shared_ptr<ImageMDUploadController>(
      new ImageMDUploadController(std::move(details), std::move(workRoot), std::move(clock)));
}

ImageMDUploadController::ImageMDUploadController(platform::PlistDict details, std::string workRoot,
                                                 std::shared_ptr<platform::Clock> clock)
    : details_(std::move(details)),
      workRoot_(std::move(workRoot)),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

ImageMDUploadController::~ImageMDUploadController() { waitForBatch(); }

void ImageMDUploadController::setTrace(std::function<void(const std::string&)> trace) {
  std::lock_guard lock(traceLock_);
  trace_ = std::move(trace);
}

void ImageMDUploadController::trace(const std::string& line) const {
  std::lock_guard lock(traceLock_);
  if (trace_) {
    trace_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

std::string ImageMDUploadController::text(const char* key) const {
  const auto found = details_.find(key);
  return found == details_.end() ? std::string() : found->second.stringValue();
}

bool ImageMDUploadController::flag(const char* key) const {
  const auto found = details_.find(key);
  return found != details_.end() && found->second.boolValue();
}

std::size_t ImageMDUploadController::queuedCount() const {
  std::lock_guard lock(mIPLock_);
  return mImageFiles_.size();
}

void ImageMDUploadController::waitForBatch() {
  std::thread finished;
  {
    std::lock_guard lock(threadLock_);
    finished.swap(batch_);
  }
  if (finished.joinable() && finished.get_id() != std::this_thread::get_id()) finished.join();
  if (finished.joinable()) finished.detach();
}

bool ImageMDUploadController::startBatch(bool evenWhenEmpty) {
  std::vector<std::string> images;
  {
    std::lock_guard lock(mIPLock_);
    if (mImageFiles_.empty() && !evenWhenEmpty) return true;
    // The mark is taken before the queue, so two callers never start two batches.
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true)) return false;
    images.swap(mImageFiles_);
  }
  waitForBatch();
  std::lock_guard lock(threadLock_);
  batch_ = std::thread([self = shared_from_this(), images = std::move(images)]() mutable {
    self->updateImageMDInfo(std::move(images));
  });
  return true;
}

void ImageMDUploadController::pollLater(bool viaAddImage) {
  const std::weak_ptr<ImageMDUploadController> weak = weak_from_this();
  clock_->callAt(clock_->now() + kPollInterval, [weak, viaAddImage] {
    // Handed on: the clock's thread only wakes the poll.
    platform::DispatchQueue::global()->async([weak, viaAddImage] {
      if (const auto self = weak.lock()) viaAddImage ? self->addImage(std::nullopt) : self->updateImageInformation();
    });
  });
}

void ImageMDUploadController::addImage(const std::optional<std::string>& path) {
  if (path) {
    bool full = false;
    {
      std::lock_guard lock(mIPLock_);
      mImageFiles_.push_back(*path);
      full = mImageFiles_.size() >= kBatchSize;
    }
    if (full) startBatch(false);
    return;
  }
  if (!startBatch(false)) pollLater(true);
}

void ImageMDUploadController::addImages(const std::vector<std::string>& paths) {
  std::lock_guard lock(mIPLock_);
  mImageFiles_.insert(mImageFiles_.end(), paths.begin(), paths.end());
}

void ImageMDUploadController::updateImageInformation() {
  if (queuedCount() == 0) return;
  if (!startBatch(false)) pollLater(false);
}

void ImageMDUploadController::startToUpdateImageInfo() { startBatch(true); }

void ImageMDUploadController::resolveForRenameFrom(const std::string& oldPrefix, const std::string& newPrefix) {
  std::lock_guard lock(mIPLock_);
  renameDict_[oldPrefix] = newPrefix;
}

void ImageMDUploadController::wait(std::chrono::steady_clock::duration duration) const {
  auto woken = std::make_shared<std::promise<void>>();
  std::future<void> done = woken->get_future();
  clock_->callAt(clock_->now() + duration, [woken] { woken->set_value(); });
  done.wait();
}

std::optional<std::string> ImageMDUploadController::metadataText(const std::string& path) {
  const std::string time = imd::fieldText(ImageProperties::getImageDigitizedTime(path));
  std::string latitude;
  std::string longitude;
  ImageProperties::getGPSLocation(path, latitude, longitude);
  latitude = imd::fieldText(latitude);
  longitude = imd::fieldText(longitude);
  const std::string camera = imd::fieldText(ImageProperties::getImageCapturedDeviceInfo(path));
  if (time.empty() && latitude.empty() && longitude.empty() && camera.empty()) return std::nullopt;
  return time + "|" + latitude + "," + longitude + "|" + camera;
}

std::vector<std::string> ImageMDUploadController::reconstructImageList(const std::vector<std::string>& images) {
  std::vector<std::string> found;
  bool asked = false;
  for (const std::string& given : images) {
    const std::string path = platform::Paths::standardize(given);
    if (imd::isFile(path)) {
      found.push_back(path);
      continue;
    }
    if (!asked) {
      asked = true;
      if (ImageMDUploadControllerDelegate* delegate = delegate_.load()) delegate->checkforRenameInfo(*this);
    }
    std::map<std::string, std::string> renames;
    {
      std::lock_guard lock(mIPLock_);
      renames = renameDict_;
    }
    std::optional<std::string> moved;
    for (const auto& [from, to] : renames) {
      if (!platform::Paths::isInside(path, from)) continue;
      const std::string candidate = to + path.substr(platform::Paths::standardize(from).size());
      if (imd::isFile(candidate)) {
        moved = candidate;
        break;
      }
    }
    if (moved) {
      found.push_back(*moved);
    } else {
      trace("Image metadata: " + path + " is no longer there and is left out");
    }
  }
  return found;
}

std::optional<std::string> ImageMDUploadController::generateSourceFile(const std::vector<std::string>& images) const {
  const std::string root = platform::Paths::standardize(text("SyncFolderPath"));
  std::vector<std::string> lines;
  for (const std::string& path : images) {
    // A line break in the name would start a line of its own in the list.
    if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
      trace("Image metadata: a path with a line break is left out");
      continue;
    }
    const auto metadata = metadataText(path);
    if (!metadata) continue;
    const std::string relative =
        !root.empty() && platform::Paths::isInside(path, root) ? platform::Paths::standardize(path.substr(root.size()))
                                                               : path;
    lines.push_back("--f=" + relative);
    lines.push_back("--a=" + *metadata);
  }
  return imd::joined(lines);
}

bool ImageMDUploadController::upload(const std::string& folder) {
  const std::string errorFile = folder + "/error.rtf";
  for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
    platform::SecureFile::writeAtomically(errorFile, "", 0600);
    auto run = Backup::initWith(text("ExePath"), text("username"), text("password"), text("port"), text("server"),
                                errorFile, text("SyncFolderPath") + "/", text("destination") + "/", false,
                                flag("isZTSUser"), flag("isDefaultKey"), text("privateKeyPath"), false,
                                Backup::Form::application);
    run->setUploadLogFlag(false);
    run->setThumbnailUploadFlag(false);
    run->setshouldUpdateIMD(true);
    if (run->BackupData(folder + "/source.txt", "") == 0) return true;
    trace("Image metadata: upload attempt " + std::to_string(attempt) + " failed");
    if (attempt < kUploadAttempts) wait(kRetryInterval);
  }
  return false;
}

void ImageMDUploadController::updateImageMDInfo(std::vector<std::string> images) {
  bool succeeded = false;
  std::string folder = platform::Paths::join(workRoot_, "ImageMD_" + imd::folderTime());
  for (int n = 1; ::mkdir(folder.c_str(), 0700) != 0; ++n) {
    if (errno != EEXIST || n > 100) {
      folder.clear();
      break;
    }
    folder = platform::Paths::join(workRoot_, "ImageMD_" + imd::folderTime() + "_" + std::to_string(n));
  }
  if (folder.empty()) {
    trace("Image metadata: the work folder could not be made in " + workRoot_);
  } else {
    platform::SecureFile::writeAtomically(folder + "/ImageList.txt", imd::joined(images), 0600);
    images = reconstructImageList(images);
    const auto source = generateSourceFile(images);
    if (source->empty()) {
      succeeded = true;  // nothing to upload
    } else if (platform::SecureFile::writeAtomically(folder + "/source.txt", *source, 0600) &&
               platform::SecureFile::writeAtomically(folder + "/MDUpdateInProgress.txt", "", 0600)) {
      succeeded = upload(folder);
    }
    platform::SecureFile::remove(folder);
  }
  {
    std::lock_guard lock(mIPLock_);
    renameDict_.clear();
  }
  lastSucceeded_ = succeeded;
  running_ = false;
  const std::weak_ptr<ImageMDUploadController> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak] {
    const auto self = weak.lock();
    if (!self) return;
    if (ImageMDUploadControllerDelegate* delegate = self->delegate_.load()) delegate->didMetaDataUpdateFinished(*self);
  });
}

}  // namespace velmor
