// 1,000 prepared files of 64 KiB PUT to the HTTPS stand-in of a Wi-Fi disk through the WebDAV transfer
// manager (reported as an engine reports them), beside a raw libcurl loop on one handle over the same files
// with the same pinning. Prints both rates and their ratio (the goal: the manager at most 1.2 times slower).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"
#include "tests/support/HttpsStandIn.h"

namespace {

namespace fs = std::filesystem;
using velmor::daemon::VelmorWifiWebDavTransferManager;

// One pass moves 1,000 × 65,536 = 65,536,000 bytes. kFileSize is both the length of the prepared
// bodies and the upload size announced to libcurl, so the two sides stay in step when it changes.
constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 64 * 1024;

// Both globals are filled by prepare() and released at the end of main(); settings() and the two
// benchmarks dereference them, so they can run only in between.
std::unique_ptr<benchsupport::BenchScratch> scratch;
std::unique_ptr<testsupport::HttpsStandIn> device;

// Receives the manager's reports and counts them, one per call under the lock, so that BM_Manager
// can compare the total with kFiles once the queue is empty.
class CountingManager final : public velmor::daemon::WebDavTransferMainManager {
 public:
  void engineDidRecieveProgressForFileData(const velmor::daemon::VelmorCoreOperationProgressModel&,
                                           const velmor::daemon::EngineDetails&) override {
    std::lock_guard lock(mutex_);
    ++uploaded;
  }
  std::mutex mutex_;
  int uploaded = 0;
};

VelmorWifiWebDavTransferManager::Settings settings() {
  VelmorWifiWebDavTransferManager::Settings s;
  s.urlTemplate = device->url("/webdav/%@/%@/%@/%@");
  // The same certificate authority as in BM_RawCurl, here as base64 DER and there as PEM.
  s.pinnedCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
  s.userName = "bench";
  s.engineDestination = "/media/Disk/bench/Laptop";
  s.rootUserFolder = (scratch->dir / "root").string();
  return s;
}

void prepare() {
  scratch = std::make_unique<benchsupport::BenchScratch>("velmor-bench-webdav");
  fs::create_directories(scratch->dir / "root");
  fs::create_directories(scratch->dir / "raw");
  device = std::make_unique<testsupport::HttpsStandIn>();
  const std::string body(kFileSize, 'w');
  // Files are named by their index, which both benchmarks use to find them again. Each temporary
  // stream closes at the end of its statement, so the file is complete before the next one starts.
  for (int i = 0; i < kFiles; ++i)
    std::ofstream(scratch->dir / "raw" / std::to_string(i), std::ios::binary) << body;
}

void BM_Manager(benchmark::State& state) {
  for (auto _ : state) {
    // Creating the manager, copying the files and building the records stay outside the measured
    // time. Each iteration works on new copies, which leaves the raw folder to BM_RawCurl.
    state.PauseTiming();
    auto manager = VelmorWifiWebDavTransferManager::create();
    std::string error;
    if (!manager->initialize(settings(), error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto counting = std::make_shared<CountingManager>();
    manager->setMainManager(counting);
    const fs::path folder = fs::path(manager->wifrArididTempDestination()) / "F";
    fs::create_directories(folder);
    std::vector<velmor::daemon::VelmorCoreOperationProgressModel> records;
    for (int i = 0; i < kFiles; ++i) {
      fs::copy_file(scratch->dir / "raw" / std::to_string(i), folder / std::to_string(i));
      velmor::daemon::VelmorCoreOperationProgressModel record;
      // Folder and name repeat the path of the copy made above: record 7 stands for F/7 below the
      // temporary destination.
      record.setFolderID("F");
      record.setEncFilename(std::to_string(i));
      records.push_back(record);
    }
    state.ResumeTiming();
    for (const auto& record : records) manager->engineDidRecieveProgressForFileData(record, {});
    // The wait belongs to the measured part; without it the time could end with uploads still
    // queued.
    manager->waitUntilQueueIsEmpty();
    state.PauseTiming();
    if (counting->uploaded != kFiles) state.SkipWithError("not every file was uploaded");
    // The library stops the timer itself after the last iteration, so it has to be running again
    // here.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// UseRealTime bases the rate on wall time, which includes waiting for the network. It and
// Iterations(3) also become part of the run's name, which printRatio() looks up.
BENCHMARK(BM_Manager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

size_t readFile(char* buffer, size_t size, size_t count, void* user) {
  return std::fread(buffer, size, count, static_cast<FILE*>(user));
}
// Discards the response body. Returning the full byte count matters: libcurl takes a smaller
// number as a write error and fails the transfer.
size_t drop(char*, size_t size, size_t count, void*) { return size * count; }

void BM_RawCurl(benchmark::State& state) {
  const std::string pem = testsupport::HttpsStandIn::certificates().caCertificatePem;
  // One handle serves all files, so libcurl can reuse its connection instead of making a TLS
  // handshake for each upload.
  CURL* c = curl_easy_init();
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path path = scratch->dir / "raw" / std::to_string(i);
      FILE* file = std::fopen(path.c_str(), "rb");
      // With CURL_BLOB_NOCOPY libcurl keeps only the pointer, so pem is declared outside the loops
      // and outlives the handle.
      curl_blob anchors{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
      const std::string url = device->url("/raw/" + std::to_string(i));
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
      // The same request form as the manager's: no wait for a "100 Continue".
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, readFile);
      curl_easy_setopt(c, CURLOPT_READDATA, file);
      // The cast is needed because curl_easy_setopt is variadic and reads exactly a curl_off_t for
      // this option.
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kFileSize));
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop);
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("a raw upload failed");
      // libcurl uses the header list and the FILE without copying them, so both are released only
      // after the transfer.
      curl_slist_free_all(headers);
      std::fclose(file);
    }
  }
  curl_easy_cleanup(c);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RawCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void printRatio(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> rates;
  for (const auto& run : reporter.runs()) {
    const auto rate = run.counters.find("items_per_second");
    if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
  }
  // The names must match the registrations exactly; with another iteration count the lookup fails
  // and no ratio is printed.
  const auto manager = rates.find("BM_Manager/iterations:3/real_time");
  const auto raw = rates.find("BM_RawCurl/iterations:3/real_time");
  if (manager == rates.end() || raw == rates.end() || manager->second <= 0) return;
  // Rates are inverted into a slowdown: raw at 1,200 files/s against a manager at 1,000 gives
  // 1.20x, just within the goal.
  std::printf("\nWebDAV: manager %.0f files/s, raw libcurl %.0f files/s, ratio %.2fx (goal: at most 1.2x)\n",
              manager->second, raw->second, raw->second / manager->second);
}

}  // namespace

int main(int argc, char** argv) {
  // Global initialisation comes before prepare() and the benchmarks, ahead of any use of a libcurl
  // handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = benchsupport::runBenchmarks(argc, argv, "WebDavBench", prepare, printRatio);
  device.reset();
  scratch.reset();
  return status;
}
