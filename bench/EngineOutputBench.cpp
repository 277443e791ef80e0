// One engine run's reading of the storage utility's output: a file of 200,000 progress lines per form
// (bracketed columns, and XML with entities in the names), 70 % of them unfinished and 30 % finishing a file,
// names of 40 to 120 characters, read through the file tailer, the output parser and the engine's counting
// with a manager that does nothing and no pause before in-sync lines. Beside it, in the same run, a plain
// std::getline loop over the same file. Prints both rates and their ratio (the goal: at least 1/30 for the
// bracketed form, 1/60 for XML). The files are made once per run in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/apphelpers/FileTailer.h"
#include "daemon/engine/VelmorCoreOperationEngineOperation.h"

namespace {

using velmor::daemon::EngineOperationSettings;
using velmor::daemon::VelmorCoreOperationEngineOperation;

constexpr int kLines = 200'000;
// Of every ten lines, seven are unfinished and three finish a file.
constexpr int kFilesPerTenLines = 3;
constexpr std::uint64_t kFinishedFiles = static_cast<std::uint64_t>(kLines) / 10 * kFilesPerTenLines;

enum Form { kBracketed = 0, kXml = 1 };
const char* const kFormNames[] = {"bracketed", "XML"};

std::unique_ptr<benchsupport::BenchScratch> scratch;
std::string files[2];

std::string column(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "[%15llu]", static_cast<unsigned long long>(value));
  return text;
}

// A name of 40 to 120 characters; in the XML form some characters stand as entities.
std::string fileName(std::mt19937& random, int file, Form form) {
  std::uniform_int_distribution<int> length(40, 120);
  std::string name = "Users/bench/Documents/file-" + std::to_string(file) + "-";
  const int target = length(random);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789 _-";
  std::uniform_int_distribution<int> letter(0, static_cast<int>(sizeof kLetters) - 2);
  while (static_cast<int>(name.size()) < target - 4) name += kLetters[letter(random)];
  name += form == kXml ? (file % 2 ? " &amp; &#x1F600;" : " &lt;1&gt;") : ".txt";
  return name;
}

std::string line(Form form, const std::string& name, int per, std::uint64_t size) {
  const std::uint64_t done = size * static_cast<std::uint64_t>(per) / 100;
  if (form == kXml) {
    return "<item offset=\"" + std::to_string(done) + "\" size=\"" + std::to_string(size) +
           "\" tottrf_sz=\"" + std::to_string(done) + "\" tot_sz=\"" + std::to_string(size) +
           "\" cum_size=\"" + std::to_string(size) + "\" per=\"" + std::to_string(per) +
           "\" rate_trf=\"1.00 KB/s\" remain_time=\"00:00:01\" trf_type=\"FULL\" " + "fname=\"" + name +
           "\" />";
  }
  return column(done) + " " + column(size) + " " + column(done) + " " + column(size) + " " + column(size) +
         " [" + std::to_string(per) + "] [1.00 KB/s] [00:00:01] [FULL] [" + name + "]";
}

void makeFile(Form form) {
  files[form] = (scratch->dir / (std::string("OutData_") + kFormNames[form] + ".txt")).string();
  std::ofstream out(files[form], std::ios::binary);
  std::mt19937 random(7 + form);
  int file = 0;
  for (int block = 0; block < kLines / 10; ++block) {
    // Three files: three, two and two unfinished lines, then each one's finished line.
    for (int f = 0; f < kFilesPerTenLines; ++f, ++file) {
      const std::string name = fileName(random, file, form);
      const std::uint64_t size = 1000 + static_cast<std::uint64_t>(file) * 37;
      for (int u = 0; u < (f == 0 ? 3 : 2); ++u) out << line(form, name, 10 + 30 * u, size) << '\n';
      out << line(form, name, 100, size) << '\n';
    }
  }
  if (!out) throw std::runtime_error("cannot write " + files[form]);
}

class NoOpManager : public velmor::daemon::VelmorEngineOperationManagerProtocol {};

class NoOpPool : public velmor::daemon::VelmorEngineControllerProtocol {
 public:
  void engineDidReceiveRetryWithEngineNumber(std::int64_t, bool) override {}
  void didCompleteEngineTaskWithEngineNumber(std::int64_t, std::int64_t) override {}
  void totalOutputFileFromEngine(std::uint64_t) override {}
};

void BM_EngineOutput(benchmark::State& state) {
  const Form form = static_cast<Form>(state.range(0));
  const auto manager = std::make_shared<NoOpManager>();
  const auto pool = std::make_shared<NoOpPool>();
  for (auto _ : state) {
    state.PauseTiming();
    EngineOperationSettings settings;
    settings.engineNumber = 1;
    settings.operationType = 0;
    auto engine = std::make_shared<VelmorCoreOperationEngineOperation>(settings, pool, manager);
    velmor::daemon::VelmorCoreOperationProcessLib runner;
    velmor::FileTailer tailer(files[form], ::geteuid(), velmor::FileTailer::Mode::lines);
    state.ResumeTiming();
    tailer.read([&](std::string_view text) { engine->taskDidReceiveData(text, runner); });
    state.PauseTiming();
    if (engine->engineStatsModel().fileCountSuccessForEngine() != kFinishedFiles)
      state.SkipWithError("the engine did not count every finished file");
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_EngineOutput)
    ->Arg(kBracketed)
    ->Arg(kXml)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_Getline(benchmark::State& state) {
  const Form form = static_cast<Form>(state.range(0));
  for (auto _ : state) {
    std::ifstream in(files[form], std::ios::binary);
    std::string text;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    while (std::getline(in, text)) {
      ++lines;
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
    if (lines != static_cast<std::uint64_t>(kLines)) state.SkipWithError("not every line was read");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Getline)
    ->Arg(kBracketed)
    ->Arg(kXml)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The ratios of each form's lines per second.
void printRatios(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> rates;
  for (const auto& run : reporter.runs()) {
    const auto rate = run.counters.find("items_per_second");
    if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
  }
  std::printf("\n");
  const double goals[] = {30, 60};
  for (const Form form : {kBracketed, kXml}) {
    const auto engine = rates.find("BM_EngineOutput/" + std::to_string(form) + "/iterations:5/real_time");
    const auto getline = rates.find("BM_Getline/" + std::to_string(form) + "/iterations:5/real_time");
    if (engine == rates.end() || getline == rates.end() || engine->second <= 0) continue;
    std::printf(
        "%s form: engine %.0f lines/s, std::getline %.0f lines/s, ratio 1/%.1f (goal: at least 1/%.0f)\n",
        kFormNames[form], engine->second, getline->second, getline->second / engine->second, goals[form]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = benchsupport::runBenchmarks(
      argc, argv, "EngineOutputBench",
      [] {
        scratch = std::make_unique<benchsupport::BenchScratch>("velmor-bench-engine-output");
        makeFile(kBracketed);
        makeFile(kXml);
      },
      printRatios);
  scratch.reset();
  return status;
}
