// velmor-imgtool: crops, converts and measures one image for the daemon's thumbnails. The daemon starts it
// as the profile's user with a wall-clock limit; the tool limits its own CPU time and address space before
// it touches an image, and opens only a regular file that belongs to the user it runs as, so a crafted or
// foreign image costs at most this one bounded, unprivileged process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/imgtool/ImageToolArguments.h"

namespace {

using velmor::imgtool::ImageToolArguments;

constexpr rlim_t kCpuSeconds = 60;
constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
constexpr rlim_t kFileSize = rlim_t{512} << 20;
// Standard input is a crop the daemon passes on; nothing larger is one.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

void limitSelf() {
  const auto set = [](int resource, rlim_t value) {
    rlimit limit{value, value};
    ::setrlimit(resource, &limit);
  };
  set(RLIMIT_CPU, kCpuSeconds);
  set(RLIMIT_AS, kAddressSpace);
  set(RLIMIT_FSIZE, kFileSize);
  set(RLIMIT_CORE, 0);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "velmor-imgtool: %s\n", message.c_str());
  return 1;
}

// Owns one reference of a GObject.
template <typename T>
struct Ref {
  T* object = nullptr;
  ~Ref() {
    if (object != nullptr) g_object_unref(object);
  }
  T** out() { return &object; }
};

// The image source: standard input read whole (it is the daemon's pipe), or the user's own regular file.
VipsSource* openSource(const std::string& path, std::string& error) {
  if (path == "-") {
    // Kept until the process ends: the source reads from it without a copy.
    static std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        error = "standard input cannot be read";
        return nullptr;
      }
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxInput) {
        error = "standard input is too large";
        return nullptr;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    VipsSource* source = vips_source_new_from_memory(bytes.data(), bytes.size());
    if (source == nullptr) error = "standard input holds no image";
    return source;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "the image cannot be opened";
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    error = "only a regular file of the user is read";
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  VipsSource* source = vips_source_new_from_descriptor(fd);
  ::close(fd);  // the source keeps a duplicate
  if (source == nullptr) error = "the image cannot be read";
  return source;
}

// Standard output, or a new file of this user (never through a link at the name).
VipsTarget* openTarget(const std::string& path, std::string& error) {
  if (path == "-") return vips_target_new_to_descriptor(STDOUT_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "the target cannot be written";
    return nullptr;
  }
  VipsTarget* target = vips_target_new_to_descriptor(fd);
  ::close(fd);
  return target;
}

int finishTarget(VipsTarget* target, int saved) {
  if (saved != 0 || vips_target_end(target) != 0) return fail("the image cannot be written");
  return 0;
}

int run(const ImageToolArguments& args) {
  std::string error;
  Ref<VipsSource> source{openSource(args.source, error)};
  if (source.object == nullptr) {
    if (args.kind == ImageToolArguments::Kind::size) {
      std::printf("0 0\n");
      return 0;
    }
    return fail(error);
  }

  if (args.kind == ImageToolArguments::Kind::size) {
    Ref<VipsImage> image{vips_image_new_from_source(source.object, "", nullptr)};
    if (image.object == nullptr) {
      std::printf("0 0\n");
      return 0;
    }
    std::printf("%d %d\n", vips_image_get_width(image.object), vips_image_get_height(image.object));
    return 0;
  }

  Ref<VipsImage> result;
  if (args.kind == ImageToolArguments::Kind::crop) {
    Ref<VipsImage> image{
        vips_image_new_from_source(source.object, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
    if (image.object == nullptr) return fail("the image cannot be read");
    const int width = vips_image_get_width(image.object);
    const int height = vips_image_get_height(image.object);
    if (args.side > width || args.side > height) return fail("the square is larger than the image");
    if (vips_extract_area(image.object, result.out(), (width - args.side) / 2, (height - args.side) / 2,
                          args.side, args.side, nullptr) != 0)
      return fail("the image cannot be cropped");
    Ref<VipsTarget> target{openTarget(args.target, error)};
    if (target.object == nullptr) return fail(error);
    // Lossless, so the scaling run that follows starts from the true pixels; stored, not deflated: it only
    // crosses a pipe.
    return finishTarget(target.object,
                        vips_pngsave_target(result.object, target.object, "compression", 0, "filter",
                                                          VIPS_FOREIGN_PNG_FILTER_NONE, nullptr));
  }

  if (args.box) {
    // Shrinks while it loads, so a large photo needs little memory; the aspect ratio is kept.
    if (vips_thumbnail_source(source.object, result.out(), args.box->first, "height", args.box->second,
                              "size", VIPS_SIZE_DOWN, nullptr) != 0)
      return fail("the image cannot be resampled");
  } else {
    result.object = vips_image_new_from_source(source.object, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (result.object == nullptr) return fail("the image cannot be read");
  }
  Ref<VipsTarget> target{openTarget(args.target, error)};
  if (target.object == nullptr) return fail(error);
  return finishTarget(target.object, vips_jpegsave_target(result.object, target.object, "Q", args.quality,
                                                          "strip", TRUE, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  limitSelf();
  if (::geteuid() == 0) return fail("runs only as the user whose image it reads, never as root");
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  const auto args = ImageToolArguments::parse(arguments, error);
  if (!args) return fail(error);
  ::setenv("VIPS_CONCURRENCY", "1", 1);
  if (VIPS_INIT(argv[0]) != 0) return fail("the image library cannot start");
  vips_cache_set_max(0);
  const int status = run(*args);
  vips_shutdown();
  return status;
}
