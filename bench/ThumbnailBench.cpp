// The thumbnails of 100 photos of 4000 x 3000 through the generator and the image program (run as
// "nobody", as for a profile), beside an in-process libvips loop that makes the same three outputs of the
// same files. Prints both rates and their ratio (the goal: the program's route at most 3 times slower).
// The photos are made once per run in a temporary folder. Needs root (the program runs as another user).
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "daemon/engine/ThumbnailGenerator.h"
#include "tests/support/TestImages.h"

namespace {

namespace fs = std::filesystem;
using velmor::daemon::ThumbnailGenerator;

constexpr int kPhotos = 100;
constexpr const char* kUser = "nobody";

std::unique_ptr<benchsupport::BenchScratch> scratch;
std::vector<std::string> photos;

void makePhotos() {
  if (::geteuid() != 0) throw std::runtime_error("runs the image program as another user: run it as root");
  const passwd* user = ::getpwnam(kUser);
  if (user == nullptr) throw std::runtime_error("no user nobody");
  scratch = std::make_unique<benchsupport::BenchScratch>("velmor-bench-thumbnails");
  const fs::path folder = scratch->dir / "Photos";
  fs::create_directories(folder);
  ::chmod(scratch->dir.c_str(), 0755);
  ::chown(folder.c_str(), user->pw_uid, user->pw_gid);
  const std::string first = (folder / "photo-0.jpg").string();
  if (!testsupport::TestImages::writeJpeg(first, 4000, 3000, kUser))
    throw std::runtime_error("the first photo cannot be made (is velmor-imgtool built?)");
  photos.push_back(first);
  for (int i = 1; i < kPhotos; ++i) {
    const std::string copy = (folder / ("photo-" + std::to_string(i) + ".jpg")).string();
    fs::copy_file(first, copy);
    ::chown(copy.c_str(), user->pw_uid, user->pw_gid);
    photos.push_back(copy);
  }
}

void BM_GeneratorAndProgram(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = scratch->dir / "work";
    fs::remove_all(work);
    fs::create_directory(work);
    state.ResumeTiming();
    for (std::size_t start = 0; start < photos.size(); start += ThumbnailGenerator::kListLength) {
      ThumbnailGenerator::ImageTool tool;
      tool.path = testsupport::TestImages::imageTool();
      tool.userName = kUser;
      ThumbnailGenerator generator(tool);
      generator.setInternediateSize1({1280, 960});
      generator.setIntermediateSize2({135, 135});
      generator.setIntermediateSize3({40, 40});
      generator.setDestinationFolder(work.string());
      for (std::size_t i = start; i < std::min(photos.size(), start + ThumbnailGenerator::kListLength); ++i)
        generator.saveSourceFilesList(photos[i]);
      generator.writeSourceFilesList();
      generator.generateThumbnailsSync();
    }
    state.PauseTiming();
    if (!fs::exists(work.string() + photos.back() + "_THTIN")) state.SkipWithError("a thumbnail is missing");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_GeneratorAndProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same three outputs in this process: fitted whole, and the centre square fitted twice.
bool thumbnailsInProcess(const std::string& path) {
  bool ok = true;
  const auto save = [&ok](VipsImage* image, int quality) {
    void* buffer = nullptr;
    size_t length = 0;
    ok = ok && image != nullptr && vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, nullptr) == 0;
    g_free(buffer);
  };
  VipsImage* large = nullptr;
  ok = vips_thumbnail(path.c_str(), &large, 1280, "height", 960, "size", VIPS_SIZE_DOWN, nullptr) == 0;
  save(large, 62);
  if (large) g_object_unref(large);
  for (const auto& [side, quality] : {std::pair{135, 62}, std::pair{40, 80}}) {
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    VipsImage* square = nullptr;
    VipsImage* fitted = nullptr;
    ok = ok && image && vips_extract_area(image, &square, 500, 0, 3000, 3000, nullptr) == 0 &&
         vips_thumbnail_image(square, &fitted, side, "height", side, nullptr) == 0;
    save(fitted, quality);
    for (VipsImage* held : {image, square, fitted})
      if (held) g_object_unref(held);
  }
  return ok;
}

void BM_InProcess(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& photo : photos)
      if (!thumbnailsInProcess(photo)) state.SkipWithError("libvips failed");
  }
  state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void printRatio(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> rates;
  for (const auto& run : reporter.runs()) {
    const auto rate = run.counters.find("items_per_second");
    if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
  }
  const auto program = rates.find("BM_GeneratorAndProgram/iterations:1/real_time");
  const auto inProcess = rates.find("BM_InProcess/iterations:1/real_time");
  if (program == rates.end() || inProcess == rates.end() || program->second <= 0) return;
  std::printf(
      "\nthumbnails: program %.1f photos/s, in-process %.1f photos/s, ratio %.2fx (goal: at most 3x)\n",
      program->second, inProcess->second, inProcess->second / program->second);
}

}  // namespace

int main(int argc, char** argv) {
  // The tests' image helper finds the program in the build tree.
  ::setenv("VELMOR_TEST_BINARY_DIR", VELMOR_BENCH_BINARY_DIR, 0);
  if (VIPS_INIT(argv[0]) != 0) return 1;
  // The program runs on one thread with no cache; so does the comparison.
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  const int status = benchsupport::runBenchmarks(argc, argv, "ThumbnailBench", makePhotos, printRatio);
  scratch.reset();
  vips_shutdown();
  return status;
}
