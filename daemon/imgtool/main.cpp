// velmor-imgtool: crops, converts and measures one image for the daemon's thumbnails. The daemon starts it
// as the profile's user with a wall-clock limit; the tool limits its own CPU time and address space before
// it touches an image, and opens only a regular file that belongs to the user it runs as, so a crafted or
// foreign image costs at most this one bounded, unprivileged process. Only the decoders of the fourteen
// image types are allowed, and ImageMagick's only for the types that need it.
#include <fcntl.h>
#include <gmodule.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "daemon/imgtool/ImageToolArguments.h"

namespace {

using velmor::imgtool::ImageToolArguments;

constexpr rlim_t kCpuSeconds = 60;
constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
constexpr rlim_t kFileSize = rlim_t{512} << 20;
// Larger files are no photo worth a preview; the image is read whole, so this bounds its memory too.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

// The library's own decoders of the image types; every other one (documents, vector drawings, scientific
// formats) stays blocked, whatever a file's bytes claim to be.
constexpr const char* kAllowedLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff",
                                           "VipsForeignLoadNsgif", "VipsForeignLoadJp2k"};
constexpr const char* kMagickLoader = "VipsForeignLoadMagick";
// The types only ImageMagick reads.
constexpr const char* kMagickExtensions[] = {"bmp", "dib", "rle", "psd", "tga"};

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

bool needsMagick(const std::string& source) {
  const auto slash = source.rfind('/');
  const auto dot = source.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = source.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kMagickExtensions), std::end(kMagickExtensions), ext) !=
         std::end(kMagickExtensions);
}

// The library starts without its plug-in modules (each pulls in dozens of shared libraries, the bulk of a
// run's start-up); ImageMagick's is loaded only for the types that need it.
void startLibraryQuietly() { ::setenv("VIPSHOME", "/dev/null", 1); }

void allowLoaders(bool withMagick) {
  if (withMagick) {
    GModule* module = g_module_open(VELMOR_VIPS_MODULE_DIR "/vips-magick.so", G_MODULE_BIND_LAZY);
    if (module != nullptr) g_module_make_resident(module);
  }
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  if (withMagick && g_type_from_name(kMagickLoader) != 0) vips_operation_block_set(kMagickLoader, FALSE);
}

// The image whole: standard input (it is the daemon's pipe), or the user's own regular file.
std::optional<std::string> readInput(const std::string& path, std::string& error) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = "the image cannot be opened";
      return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      ::close(fd);
      error = "only a regular file of the user is read";
      return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxInput) {
      error = n < 0 ? "the image cannot be read" : "the image is too large";
      bytes.clear();
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  if (bytes.empty()) {
    if (error.empty()) error = "the image is empty";
    return std::nullopt;
  }
  return bytes;
}

VipsImage* imageOf(const std::string& bytes, bool sequential) {
  return sequential ? vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                 VIPS_ACCESS_SEQUENTIAL, nullptr)
                    : vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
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

// One thumbnail of the image (w x h pixels) as JPEG bytes; empty when it cannot be made. A square one is
// the centre square fitted into the box, unless the image is square already or its short side is smaller
// than the box, when the whole image is fitted; an image that fits its box is only converted.
std::string thumbnailOf(const std::string& bytes, int width, int height,
                        const ImageToolArguments::Output& output) {
  const auto [boxWidth, boxHeight] = output.box;
  const int side = std::min(width, height);
  Ref<VipsImage> image;
  int made = 0;
  if (output.square && width != height && boxWidth <= side) {
    // Shrinks while it loads and keeps the centre: the same pixels as cutting the square, then fitting it.
    const int fitted = std::min({boxWidth, boxHeight, side});
    made = vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), image.out(), fitted, "height",
                                 fitted, "crop", VIPS_INTERESTING_CENTRE, "size", VIPS_SIZE_DOWN, nullptr);
  } else if (boxWidth >= width && boxHeight >= height) {
    image.object = imageOf(bytes, true);
    made = image.object == nullptr ? -1 : 0;
  } else {
    made = vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), image.out(), boxWidth,
                                 "height", boxHeight, "size", VIPS_SIZE_DOWN, nullptr);
  }
  if (made != 0 || image.object == nullptr) return {};
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image.object, &buffer, &length, "Q", output.quality, "strip", TRUE, nullptr) != 0)
    return {};
  std::string jpeg(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return jpeg;
}

// One image's block: "<w> <h>\n" and then, for each output, "<length>\n" and that many bytes (0 for one not
// made). An image that cannot be read gives "0 0\n" and every length 0; false then, with the reason.
bool thumbnailBlock(const std::string& source, const ImageToolArguments& args, std::string& out, std::string& error) {
  const auto bytes = readInput(source, error);
  Ref<VipsImage> header;
  if (bytes) header.object = imageOf(*bytes, true);
  if (header.object == nullptr) {
    if (bytes) error = "the image cannot be read";
    out += "0 0\n";
    for (std::size_t i = 0; i < args.outputs.size(); ++i) out += "0\n";
    return false;
  }
  const int width = vips_image_get_width(header.object);
  const int height = vips_image_get_height(header.object);
  out += std::to_string(width) + " " + std::to_string(height) + "\n";
  for (const auto& output : args.outputs) {
    const std::string jpeg = thumbnailOf(*bytes, width, height, output);
    out += std::to_string(jpeg.size()) + "\n";
    out += jpeg;
  }
  return true;
}

// One block per image, each written as soon as it is made. With one image, one it cannot read fails the
// run; with several, that image's block is empty and the others still come.
int writeThumbnails(const ImageToolArguments& args) {
  bool allRead = true;
  for (const auto& source : args.sources) {
    std::string out;
    std::string error;
    if (!thumbnailBlock(source, args, out, error)) {
      allRead = false;
      std::fprintf(stderr, "velmor-imgtool: %s: %s\n", source.c_str(), error.c_str());
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
      return fail("the thumbnails cannot be written");
  }
  return allRead || args.sources.size() > 1 ? 0 : 1;
}

int run(const ImageToolArguments& args) {
  if (args.kind == ImageToolArguments::Kind::thumbnails) return writeThumbnails(args);
  std::string error;
  const auto bytes = readInput(args.source, error);
  if (args.kind == ImageToolArguments::Kind::size) {
    Ref<VipsImage> image;
    if (bytes) image.object = imageOf(*bytes, false);
    if (image.object == nullptr) {
      std::printf("0 0\n");
      return 0;
    }
    std::printf("%d %d\n", vips_image_get_width(image.object), vips_image_get_height(image.object));
    return 0;
  }
  if (!bytes) return fail(error);

  Ref<VipsImage> result;
  if (args.kind == ImageToolArguments::Kind::crop) {
    Ref<VipsImage> image{imageOf(*bytes, true)};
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
    return finishTarget(target.object, vips_pngsave_target(result.object, target.object, "compression", 0,
                                                           "filter", VIPS_FOREIGN_PNG_FILTER_NONE, nullptr));
  }

  if (args.box) {
    // Shrinks while it loads, so a large photo needs little memory; the aspect ratio is kept.
    if (vips_thumbnail_buffer(const_cast<char*>(bytes->data()), bytes->size(), result.out(), args.box->first,
                              "height", args.box->second, "size", VIPS_SIZE_DOWN, nullptr) != 0)
      return fail("the image cannot be resampled");
  } else {
    result.object = imageOf(*bytes, true);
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
  startLibraryQuietly();
  if (VIPS_INIT(argv[0]) != 0) return fail("the image library cannot start");
  vips_cache_set_max(0);
  // A run over several images never loads ImageMagick's decoder: those types get a run of their own.
  allowLoaders(args->sources.size() <= 1 && needsMagick(args->source));
  const int status = run(*args);
  vips_shutdown();
  return status;
}
