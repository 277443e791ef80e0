// 100,000 "operationProgress" frames through the application's link reader, the core-operation router and
// a backup screen that draws nothing, beside the bare frame reader and a JSON parse of the same bytes in
// the same run; frames per second of each and the ratio are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/backup/BackupViewController.h"
#include "app/link/CoreOperations.h"
#include "app/link/DaemonLinkReader.h"
#include "app/link/MainControllerActions.h"
#include "common/foundation/ClientLinkFrameReader.h"
#include "common/foundation/ClientLinkMessage.h"

namespace {

using nlohmann::json;

// Sets both how many frames stream() builds and the count each case must reach, so changing it
// here keeps the checks in step.
constexpr int kFrames = 100'000;
constexpr std::size_t kReadSize = 64 * 1024;  // what one socket read hands over at most
// RateReporter fills these while the cases run and main reads them afterwards. Zero means that
// case reported no rate, for example because a filter left it out.
double appRate = 0, bareRate = 0;

// The bytes are built on the first call and kept for the life of the process, so every case reads
// the same buffer and the views cut from it stay valid.
const std::string& stream() {
  static const std::string bytes = [] {
    std::string all;
    for (int i = 0; i < kFrames; ++i) {
      // Only the percentage and the file name change from frame to frame: frame 250 carries
      // percentage "50" (250 % 100) and report-250.pdf.
      const json progress = {
          {"type", "operationProgress"}, {"operationType", 0}, {"operationDetailedType", 0},
          {"operationStartType", 0}, {"userName", "ann@example.com"}, {"profileName", "ann"}, {"progressType", 1},
          {"operationData",
           {{"progressData",
             {{"totalsize", 734003200}, {"cumulativetransfersize", "12.4 MB"}, {"percentage", std::to_string(i % 100)},
              {"RemoteCumulativeSize", "13002342"}, {"RemotePercentage", "1"}, {"RemoteTotalSize", "734003200"},
              {"transferSpeed", "12.4 MB out of 700 MB"}, {"speed", "2.31MB/s"}, {"RemoteTransferSpeed", "2.31MB/s"},
              {"estimatedTime", "00:05:01"}, {"elapsedtime", "00:00:06"}, {"dedupCompletedFiles", "120"},
              {"dedupRemainingFiles", "880"}, {"filename", "/home/ann/Documents/report-" + std::to_string(i) + ".pdf"},
              {"Remotefilesize", "1.2 MB"}, {"VersionNumber", "1"}, {"currentFilePercent", "40"}}}}}};
      all += velmor::ClientLinkMessage::frame(progress);
    }
    return all;
  }();
  return bytes;
}

// Fixed answers for the router: the account name equals the userName in the frames, and trace
// drops its text, so no log writing enters the measured time.
class Account : public velmor::app::MainControllerActions {
 public:
  std::string signedInAccountName() const override { return "ann@example.com"; }
  bool isZUZUser() const override { return true; }
  void trace(const std::string&) override {}
};

void BM_AppReaderRouterAndScreen(benchmark::State& state) {
  const std::string& bytes = stream();
  for (auto _ : state) {
    // Reader, router and screen are made anew in each pass, so no pass inherits a half-read frame
    // or screen state. Their construction is part of the measured time.
    Account account;
    velmor::app::BackupViewController screen;
    velmor::app::AppScreens screens;
    // The screen is handed over as a plain pointer. It is declared before the router, so it is
    // destroyed after it.
    screens.backup = &screen;
    velmor::app::CoreOperations operations(account, screens, nullptr);
    velmor::app::DaemonLinkReader reader;
    int delivered = 0;
    const velmor::app::DaemonLinkReader::Handlers handlers{[&](json progress) {
                                                             operations.didReceiveIPCMessageOperationForProgress(progress);
                                                             // Counted after the router returns, so the total
                                                             // stands for frames that went the whole way and not
                                                             // just for frames cut out of the stream.
                                                             ++delivered;
                                                           },
                                                           nullptr};
    // The cuts ignore frame borders, so a frame may begin in one piece and end in the next, and
    // the reader has to carry the rest over. substr shortens the last piece to what is left.
    for (std::size_t at = 0; at < bytes.size(); at += kReadSize)
      reader.feed(std::string_view(bytes).substr(at, kReadSize), handlers);
    // Without this check a reader that dropped frames would show up as a faster one.
    if (delivered != kFrames) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  // The library multiplies this value by the iterations and divides by the elapsed time: 2 passes
  // in 0.5 s give 100,000 * 2 / 0.5 = 400,000 frames/s.
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareReaderAndParse(benchmark::State& state) {
  const std::string& bytes = stream();
  for (auto _ : state) {
    velmor::ClientLinkFrameReader reader(velmor::ClientLinkMessage::kMaxBodyLength);
    int parsed = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
      reader.feed(std::string_view(bytes).substr(at, kReadSize), [&](std::string_view body) {
        json value = json::parse(body);
        // Keeps the parsed value observable, so the compiler cannot drop the work being measured.
        benchmark::DoNotOptimize(value);
        ++parsed;
      });
    }
    if (parsed != kFrames) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// The JSON parse alone, bodies cut out by their length fields in place: what the frame reader adds shows
// as the difference to the bare case.
void BM_ParseAlone(benchmark::State& state) {
  const std::string& bytes = stream();
  for (auto _ : state) {
    int parsed = 0;
    // Runs on only while a whole header is left. Each turn moves past the header and then the
    // body, so with header size H and body length L the next frame starts at at + H + L.
    for (std::size_t at = 0; at + velmor::ClientLinkMessage::kHeaderSize <= bytes.size();) {
      const auto length =
          velmor::ClientLinkMessage::decodeLength(reinterpret_cast<const unsigned char*>(bytes.data() + at));
      at += velmor::ClientLinkMessage::kHeaderSize;
      json value = json::parse(std::string_view(bytes).substr(at, length));
      benchmark::DoNotOptimize(value);
      at += length;
      ++parsed;
    }
    if (parsed != kFrames) state.SkipWithError("frames lost");
  }
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each case's frames per second for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("frames/s");
      if (rate == run.counters.end()) continue;
      // Compared as a prefix because the full name carries a suffix such as "/real_time". The
      // counter already holds the finished rate here.
      if (run.benchmark_name().find("BM_AppReaderRouterAndScreen") == 0) appRate = rate->second;
      if (run.benchmark_name().find("BM_BareReaderAndParse") == 0) bareRate = rate->second;
    }
    // The base class still prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_ParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareReaderAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppReaderRouterAndScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the frames before any case runs, so the first case does not pay for it inside its own
  // run.
  stream();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The ratio needs both cases. Rates of 150,000 for the application and 300,000 for the bare path
  // print as 2.00x.
  if (appRate > 0 && bareRate > 0)
    std::printf("application path %.0f frames/s, bare reader and parse %.0f frames/s: the bare path is %.2fx faster\n",
                appRate, bareRate, bareRate / appRate);
  return 0;
}
