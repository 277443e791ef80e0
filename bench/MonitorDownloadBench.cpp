// A 256 MiB update image downloaded from the HTTPS stand-in over loopback TLS through the monitor's update
// download (pinned host, streamed to a temporary file, progress hops, renamed, signature checked), beside a
// bare libcurl transfer of the same file to disk in the same run. Prints both rates in MB/s and their ratio
// (the goal: the download at least 0.9 times the bare rate). VELMOR_BENCH_DOWNLOAD_MIB sets another size
// (a machine short of disk space).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/http/HttpContext.h"
#include "monitor/update/UpdateDownload.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/SigningKey.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HttpsStandIn;
using velmor::monitor::UpdateDownload;

// prepare() may change this before the benchmarks run. Both of them multiply it by their
// iterations for the byte total, so the two rates describe the same amount of data.
std::size_t imageSize = 256u * 1024 * 1024;

std::unique_ptr<benchsupport::BenchScratch> scratch;
std::unique_ptr<HttpsStandIn> service;
std::unique_ptr<testsupport::SigningKey> key;

void prepare() {
  // atoi gives 0 for text that is not a number, so such a value, like zero or a negative one,
  // keeps the 256 MiB default; "64" makes 67,108,864 bytes.
  if (const char* mib = std::getenv("VELMOR_BENCH_DOWNLOAD_MIB"); mib && std::atoi(mib) > 0)
    imageSize = static_cast<std::size_t>(std::atoi(mib)) * 1024 * 1024;
  scratch = std::make_unique<benchsupport::BenchScratch>("velmor-bench-download");
  service = std::make_unique<HttpsStandIn>();
  key = std::make_unique<testsupport::SigningKey>();
  std::string image(imageSize, '\0');
  // Keeps bits 24 to 31 of the product, so the content varies from byte to byte: i = 1 gives 0x9E,
  // i = 2 gives 0x3C.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 2654435761u) >> 24);
  // Signed before the image is moved into the reply below; after the move the string no longer
  // holds the bytes.
  const std::string signature = key->sign(image);
  service->script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, std::move(image))});
  service->script("/ruderazid/Velmor.deb.sig", {HttpsStandIn::Reply(200, signature)});
  velmor::HttpContext context;
  context.pinnedHosts = {"127.0.0.1"};
  context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
  context.defaultTimeout = std::chrono::seconds(120);
  velmor::HttpContext::setCurrent(context);
}

void BM_UpdateDownload(benchmark::State& state) {
  int hops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Removing the previous iteration's folder is kept out of the measured time, and each download
    // starts without earlier files.
    fs::remove_all(scratch->dir / "Update");
    UpdateDownload::Options o;
    o.host = "127.0.0.1:" + std::to_string(service->port());
    o.updateFolder = (scratch->dir / "Update").string();
    o.setupName = "Velmor.deb";
    o.signingPublicKey = key->publicKeyPem();
    o.progress = [&hops](double, double) { ++hops; };
    state.ResumeTiming();
    const auto result = UpdateDownload::run(o);
    if (!result.ok) {
      // Returns before the byte count is set, so a failed download gives printRatio no rate to
      // compare.
      state.SkipWithError(result.error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize));
  // hops adds up over all iterations; kAvgIterations reports it per download.
  state.counters["progress_hops"] = benchmark::Counter(hops, benchmark::Counter::kAvgIterations);
}
// Real time, as a transfer spends part of its time waiting, which the thread's CPU time would
// leave out.
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// libcurl passes a size of 1, so the item count returned is the byte count it expects; a short
// write makes the transfer end with an error.
size_t toFile(char* buffer, size_t size, size_t count, void* file) {
  return std::fwrite(buffer, size, count, static_cast<FILE*>(file));
}

void BM_RawCurl(benchmark::State& state) {
  const std::string pem = HttpsStandIn::certificates().caCertificatePem;
  const std::string url = service->url("/ruderazid/Velmor.deb");
  const fs::path target = scratch->dir / "raw.deb";
  // One handle serves every iteration, so libcurl can reuse the connection if the server keeps it
  // open.
  CURL* c = curl_easy_init();
  for (auto _ : state) {
    FILE* file = std::fopen(target.c_str(), "wb");
    // With NOCOPY libcurl reads the certificate from pem itself, which must therefore outlive the
    // handle.
    curl_blob anchors{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, toFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    const CURLcode code = curl_easy_perform(c);
    // Closed within the measured time, so flushing stdio's buffer counts, and before the check, so
    // a failed transfer closes the file too.
    std::fclose(file);
    if (code != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(code));
      break;
    }
  }
  curl_easy_cleanup(c);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize));
}
BENCHMARK(BM_RawCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void printRatio(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> rates;
  for (const auto& run : reporter.runs()) {
    const auto rate = run.counters.find("bytes_per_second");
    if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second / 1e6;
  }
  // These names include the suffixes that Iterations(3) and UseRealTime() add; changing either
  // registration without them means no ratio is printed.
  const auto download = rates.find("BM_UpdateDownload/iterations:3/real_time");
  const auto raw = rates.find("BM_RawCurl/iterations:3/real_time");
  if (download == rates.end() || raw == rates.end() || raw->second <= 0) return;
  std::printf("\nUpdate download: %.0f MB/s, bare libcurl %.0f MB/s, ratio %.2f (goal: at least 0.9)\n",
              download->second, raw->second, download->second / raw->second);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before prepare and the benchmarks, so libcurl's global set-up is done before any handle
  // is made.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = benchsupport::runBenchmarks(argc, argv, "MonitorDownloadBench", prepare, printRatio);
  // Both are released here, once the runs and the ratio are done, rather than during static
  // destruction.
  service.reset();
  scratch.reset();
  return status;
}
