// The application's online listing on a large folder: a stand-in server folder of 100,000 files listed
// through the runner (mode 5) and the listing controller's parse into entries, beside the same stand-in run
// read whole into a string and split by a plain line loop that takes each line's fname. Prints the entries
// per second of both and their ratio (the aim: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/remote/ZTSListingController.h"
#include "bench/BenchSupport.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/User.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

constexpr int kFiles = 100'000;

// The stand-in with one account folder of kFiles files, a signed-in account and the main queue pumped here.
struct Setup {
  Setup() {
    setenv("VELMOR_TEST_BINARY_DIR", VELMOR_BENCH_BINARY_DIR, 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    velmor::User& user = velmor::User::sharedUser();
    user.setUserName("Ann");
    user.setZTSServerIP("store.example");
    user.setPort("--port=443");
    user.setEncodedPwd("encoded-password");
    user.setEncodedPvtKey("encoded-key");
    velmor::app::DKUtility::setUserTypeWithDedupState(false);
    // One file of one byte per entry, all in the folder Big that listing() sets as its path root.
    for (int i = 0; i < kFiles; ++i)
      standIn.dir().write("server/ann/home/Big/report " + std::to_string(i) + ".pdf", "x");
  }
  testsupport::TempDir runtime;
  testsupport::MainQueuePump pump;
  testsupport::StandInUtility standIn;
};

// Made on the first call and never deleted, so its destructor does not run at exit. Both cases
// call this before their timed loops, which keeps the file creation out of the measurement.
Setup& setup() {
  static Setup* made = new Setup();
  return *made;
}

// Both endings set done, so a failed listing also ends the wait. It leaves entries at 0, which the
// count check of the case then reports.
class Recorder : public velmor::app::ZTSListingControllerDelegate {
 public:
  void fileListingDidFinishSuccessfully(velmor::app::ZTSListingController& c) override { entries = c.fileList().size(); done = true; }
  void fileListingDidFailWithError(const std::string&, velmor::app::ZTSListingController&) override { done = true; }
  std::size_t entries = 0;
  bool done = false;
};

// Both cases configure their listing here, so they run the same program on the same folder with
// the same proxy settings.
std::shared_ptr<velmor::app::ZTSListingController> listing(const std::shared_ptr<Recorder>& recorder) {
  auto made = velmor::app::ZTSListingController::create();
  made->setDelegate(recorder);
  made->setExecutorPath(testsupport::StandInUtility::program());
  made->setProxyObjectWithSettingsFile(setup().standIn.dir().file("no-proxy.plist"));
  made->setPathRoot("Big");
  return made;
}

void BM_ListingControllerEntries(benchmark::State& state) {
  Setup& s = setup();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto recorder = std::make_shared<Recorder>();
    auto controller = listing(recorder);
    controller->startListing();
    // The result arrives through the main queue, which this thread must pump itself; blocking here
    // without pumping would keep the delegate from being called.
    if (!s.pump.runUntil([&] { return recorder->done; })) state.SkipWithError("the listing never ended");
    entries = recorder->entries;
  }
  // Checked after the loop, so it judges the count of the last pass.
  if (entries != kFiles) state.SkipWithError("not every file was listed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles);
}
// The iteration count and the real-time choice become part of the reported name, and printRatio
// looks that full name up. A change here needs the same change there.
BENCHMARK(BM_ListingControllerEntries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same run read into a string, then a plain loop that takes each line's fname.
class WholeOutput : public velmor::app::VDCommandDelegate {
 public:
  // The text is stored before done is set, because the waiting loop goes on to split it as soon as
  // it sees the flag.
  void ztsTaskFinished(velmor::app::VDCommandExcecuter& runner) override {
    text = runner.outStr();
    done = true;
  }
  std::string text;
  bool done = false;
};

void BM_PlainLineLoop(benchmark::State& state) {
  Setup& s = setup();
  std::size_t names = 0;
  for (auto _ : state) {
    std::string error;
    const auto blocks = velmor::app::UtilityArguments::forSignedInAccount(std::nullopt, error);
    // This controller is never started; it only supplies the arguments, so the runner below asks
    // for the same listing as the controller case.
    auto arguments = listing(std::make_shared<Recorder>())->listingArguments(*blocks);
    auto reader = std::make_shared<WholeOutput>();
    // Runner and reader belong to this pass and stay in scope through the wait and the splitting.
    velmor::app::VDCommandExcecuter runner;
    runner.setCommandString(testsupport::StandInUtility::program());
    runner.setCommandArguments(*arguments);
    runner.setEnvironment(blocks->environment());
    runner.setDelegate(reader);
    runner.performAsynchronousExecutionFor(velmor::app::ExecuterType::listing, std::nullopt);
    if (!s.pump.runUntil([&] { return reader->done; })) state.SkipWithError("the run never ended");
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < reader->text.size()) {
      std::size_t end = reader->text.find('\n', start);
      // A last line without a newline ends at the end of the text; start then moves past the size
      // and the loop stops.
      if (end == std::string::npos) end = reader->text.size();
      const std::size_t at = reader->text.find("fname=\"", start);
      // find does not stop at the line's end, so a match beyond it belongs to a later line and is
      // ignored here.
      if (at != std::string::npos && at < end) {
        // Skips the 7 characters of fname=" to reach the name. With the match at 10 and the name
        // a.pdf, from is 17, the closing quote is at 22 and 5 characters are taken.
        const std::size_t from = at + 7;
        const std::size_t to = reader->text.find('"', from);
        if (to != std::string::npos && to < end) found.emplace_back(reader->text, from, to - from);
      }
      start = end + 1;
    }
    names = found.size();
  }
  if (names != kFiles) state.SkipWithError("not every line had its name");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_PlainLineLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Works from the finished runs and picks the two rates by their full names.
void printRatio(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> rates;
  for (const auto& run : reporter.runs()) {
    const auto rate = run.counters.find("items_per_second");
    if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
  }
  const double controller = rates["BM_ListingControllerEntries/iterations:3/real_time"];
  const double plain = rates["BM_PlainLineLoop/iterations:3/real_time"];
  // Looking up a name that did not run yields 0 from the map, so a filtered run prints no ratio.
  if (controller <= 0 || plain <= 0) return;
  // The ratio is plain over controller: 600,000 against 200,000 entries/s prints 1/3.00, just at
  // the aim.
  std::printf("\nonline listing: controller %.0f entries/s, plain loop %.0f entries/s, ratio 1/%.2f (aim: within 1/3)\n",
              controller, plain, plain / controller);
}

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runBenchmarks(argc, argv, "AppRemoteListingBench", [] { setup(); }, printRatio);
}
