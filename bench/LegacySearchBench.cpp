// The older restore's server search end to end: a program standing for the storage utility prints
// 1,000,000 result lines, which go through the command runner's chunk files, the chunk reader and the
// search-table parse to a delegate that counts them; beside the same lines parsed by DKSYNCParser into a
// file-list record in one in-memory loop, in alternating rounds of the same run. Prints both times and the
// median and spread of their ratio (the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/apphelpers/ZTSFileListHandler.h"
#include "common/foundation/DKSYNCParser.h"
#include "daemon/legacy/LegacyRemoteSearch.h"

namespace {

namespace fs = std::filesystem;

// Sets the lines the script prints, the passes of the parse loop and the count the search must
// find.
constexpr int kLines = 1'000'000;
// Both sides read these same bytes. The text must hold no single quote, because prepare() puts it
// between single quotes in a shell script.
constexpr const char* kLine =
    "<item fname=\"/BenchMac/home/user/Documents/project/report-final.txt\" size=\"123456\" file_ver=\"3\" "
    "in_trash=\"0\" mod_time=\"2024-05-01 10:20:30\" />";
constexpr const char* kSearchName = "BM_LegacyRemoteSearch";
constexpr const char* kParseName = "BM_DKSYNCParserLoop";

benchsupport::BenchScratch* scratch = nullptr;

// Turns the search's callbacks into something the benchmark can block on. An empty outcome means
// the search is still going; neither the outcome nor the count is ever reset, so each search needs
// a new delegate.
class CountingDelegate : public velmor::daemon::LegacyRemoteSearchDelegate {
 public:
  void searchDidReceiveData(const std::vector<velmor::daemon::RestoreSearchEntry>& data,
                            velmor::daemon::LegacyRemoteSearch&) override {
    found += data.size();
  }
  void searchDidFinishSuccessfully(velmor::daemon::LegacyRemoteSearch&) override { end("finished"); }
  void searchDidFailWithError(const std::string& error, velmor::daemon::LegacyRemoteSearch&) override {
    // The prefix keeps the outcome non-empty even for an empty error text; otherwise wait() would
    // go on blocking.
    end("failed: " + error);
  }
  std::string wait() {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping, so an end reported before wait() is called is not
    // missed, and a spurious wake-up does not end the wait.
    ended.wait(lock, [this] { return !outcome.empty(); });
    return outcome;
  }
  void end(const std::string& how) {
    std::lock_guard lock(mutex);
    outcome = how;
    ended.notify_all();
  }
  std::size_t found = 0;
  std::mutex mutex;
  std::condition_variable ended;
  std::string outcome;
};

std::string program() { return (scratch->dir / "printing-utility").string(); }

void prepare() {
  const fs::path dir = scratch->dir;
  scratch->useResource({{"RootUserFolder", (dir / "root/%@").string()}, {"UserFolder", "%@/user/%@"}});
  fs::create_directories(dir / "home");
  // yes repeats the line without end and head stops it after kLines. The script uses none of its
  // arguments, so its output is the same whatever it is called with. The temporary stream closes
  // at the end of this statement, so the file is complete before it is run.
  std::ofstream(program()) << "#!/bin/sh\nyes '" << kLine << "' | head -n " << kLines << "\n";
  // A file made by a stream has no execute permission; these bits add up to 0755.
  fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

void BM_LegacyRemoteSearch(benchmark::State& state) {
  const passwd* self = ::getpwuid(::geteuid());
  velmor::daemon::OperationProfile profile;
  profile.name = self ? self->pw_name : "root";
  profile.home = (scratch->dir / "home").string();
  // The profile carries the process's own effective ids, with a home inside the scratch folder.
  profile.uid = ::geteuid();
  profile.gid = ::getegid();
  for (auto _ : state) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto search = std::make_shared<velmor::daemon::LegacyRemoteSearch>();
    search->setDelegate(delegate);
    velmor::daemon::ClientUser user;
    user.setUserName("bench");
    user.setZTSServerIP("127.0.0.1");
    user.setEncodedPwd("pw");
    user.setEncodedPvtKey("key");
    search->setUser(user, true);
    search->setProfile(profile);
    search->setExecutorPath(program());
    search->setProxyObjectWithSettingsFile((scratch->dir / "no-proxy.plist").string());
    // On a failed start the outcome is read directly: wait() would block if no callback had come.
    if (!search->startSearch()) {
      state.SkipWithError(delegate->outcome.c_str());
      return;
    }
    const std::string outcome = delegate->wait();
    // Both the ending and the full count are required, so a search that lost lines cannot pass for
    // a fast one.
    if (outcome != "finished" || delegate->found != static_cast<std::size_t>(kLines)) {
      state.SkipWithError(("the search found " + std::to_string(delegate->found) + ": " + outcome).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LegacyRemoteSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DKSYNCParserLoop(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (int i = 0; i < kLines; ++i) {
      // A new record is made for each line, so its construction and destruction count towards the
      // baseline.
      velmor::ZTSFileListHandler handler;
      if (velmor::DKSYNCParser::ParseLineStr(kLine, handler, 1) == velmor::DKSYNCParser::kParsed) ++parsed;
    }
    // Keeps the count observable, so the compiler cannot drop the loop as having no effect.
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_DKSYNCParserLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<benchsupport::BenchScratch> holder;
  return benchsupport::compareInRounds(
      argc, argv, "LegacySearchBench",
      [&] {
        holder = std::make_unique<benchsupport::BenchScratch>("velmor-bench-legacy-search");
        // prepare() and program() reach the folder through this pointer, so it must be set before
        // prepare() runs.
        scratch = holder.get();
        prepare();
      },
      {{"older restore search, 1M results", "in-memory parse of the same lines", kSearchName, kParseName,
        benchsupport::atMost(1.5)}});
}
