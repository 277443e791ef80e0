// The thumbnails of 100 photos of 4000 x 3000 through the generator and the image program (run as
// "nobody", as for a profile), beside vipsthumbnail making the same three outputs of the same files (the
// whole picture fitted into 1280 x 960 at quality 62, the centre square at 135 and 40 at 62 and 80; one
// run per size over all the photos, on one thread as the program runs). Alternating rounds; prints the
// ratio of the times, median and spread (the goal: at most 1.1). The photos are made once per run in a
// temporary folder. Needs root (the program runs as another user) and vipsthumbnail (libvips-tools).
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "daemon/engine/ThumbnailGenerator.h"
#include "tests/support/TestImages.h"

extern char** environ;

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

constexpr int kRounds = 3;

// A new, empty output folder.
fs::path freshFolder(const char* name) {
  const fs::path folder = scratch->dir / name;
  fs::remove_all(folder);
  fs::create_directory(folder);
  return folder;
}

benchsupport::Timing generatorRound() {
  const fs::path work = freshFolder("work");
  const auto timing = benchsupport::timingOf([&] {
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
  });
  for (const auto& photo : photos) {
    for (const char* suffix : {"_THINT", "_THSML", "_THTIN"}) {
      if (!fs::exists(work.string() + photo + suffix))
        throw std::runtime_error("the generator left out " + photo + suffix);
    }
  }
  return timing;
}

// Runs vipsthumbnail with these arguments and then the photos, on one thread; throws unless it exits 0.
void vipsthumbnail(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "vipsthumbnail");
  arguments.insert(arguments.end(), photos.begin(), photos.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{"VIPS_CONCURRENCY=1"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, 17) != "VIPS_CONCURRENCY=") environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("vipsthumbnail cannot be started (is libvips-tools installed?)");
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("vipsthumbnail failed");
}

benchsupport::Timing vipsthumbnailRound() {
  const std::string out = freshFolder("vips").string();
  const auto timing = benchsupport::timingOf([&] {
    vipsthumbnail({"--size", "1280x960", "-o", out + "/%s_THINT.jpg[Q=62,strip]"});
    vipsthumbnail({"--size", "135x135", "--smartcrop", "centre", "-o", out + "/%s_THSML.jpg[Q=62,strip]"});
    vipsthumbnail({"--size", "40x40", "--smartcrop", "centre", "-o", out + "/%s_THTIN.jpg[Q=80,strip]"});
  });
  if (!fs::exists(out + "/photo-" + std::to_string(kPhotos - 1) + "_THTIN.jpg"))
    throw std::runtime_error("vipsthumbnail left out a thumbnail");
  return timing;
}

void BM_GeneratorAgainstVipsthumbnail(benchmark::State& state) {
  for (auto _ : state) {
    const benchsupport::SideBySide what{"thumbnails, 3 outputs per photo", "vipsthumbnail, same sizes and quality",
                                        "at most 1.1", [](double x) { return x <= 1.1; }};
    const auto ratios = benchsupport::compareSideBySide(what, kRounds, generatorRound, vipsthumbnailRound);
    if (!benchsupport::recordIn(state, ratios)) break;
  }
  state.SetItemsProcessed(kPhotos);
}
BENCHMARK(BM_GeneratorAgainstVipsthumbnail)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The tests' image helper finds the program in the build tree.
  ::setenv("VELMOR_TEST_BINARY_DIR", VELMOR_BENCH_BINARY_DIR, 0);
  const int status = benchsupport::runBenchmarks(argc, argv, "ThumbnailBench", makePhotos,
                                                 [](const benchsupport::KeepingReporter&) {});
  scratch.reset();
  return status;
}
