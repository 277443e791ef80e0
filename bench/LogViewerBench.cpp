// Records per second through the log viewer's path: 30 index files of 1,000 records (half with English,
// half with German month names) read by LogManager on its queue, each day handed over the main queue as the
// next is parsed, and ordered by LogViewRows (each date read once with the tolerant reader), beside a bare
// pugixml parse of the same bytes and a std::sort of dates parsed beforehand, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "common/logging/LogManager.h"
#include "common/logging/LogViewRows.h"
#include "platform/Clock.h"
#include "tests/support/MainQueuePump.h"

namespace {

using velmor::LogManager;
using velmor::LogNode;
using velmor::LogViewRows;

constexpr int kDays = 30;
constexpr int kRecordsPerDay = 1000;

struct Index {
  benchsupport::BenchScratch scratch{"velmor-logviewbench"};
  std::string folder = (scratch.dir / "LOGXML").string();
  std::vector<std::string> texts;

  Index() {
    std::filesystem::create_directories(folder);
    const char* const english[] = {"Mar", "Feb"};
    const char* const german[] = {"März", "Feb."};
    for (int day = 0; day < kDays; ++day) {
      std::vector<LogNode> nodes;
      for (int i = 0; i < kRecordsPerDay; ++i) {
        LogNode n;
        const char* month = (i % 2 ? german : english)[day % 2];
        n.datetime = std::string(month) + " " + (day % 28 + 1 < 10 ? "0" : "") + std::to_string(day % 28 + 1) +
                     ", 2024 " + (i % 12 + 1 < 10 ? "0" : "") + std::to_string(i % 12 + 1) + ":" +
                     std::to_string(10 + i % 50) + ":" + std::to_string(10 + (i * 7) % 50) + (i % 3 ? " PM" : " AM");
        n.uname = "ann";
        n.files = std::to_string(i);
        n.status = "Success";
        n.duration = "00:01:00";
        n.optype = "1";
        n.content = "Ref : Username - ann!!!Files considered for backup: " + std::to_string(i) + "!!!";
        n.logfile = "/home/ann/SessionLogs/Backup/ 02-01-2024-10-00-" + std::to_string(i);
        n.logname = "day" + std::to_string(day);
        nodes.push_back(std::move(n));
      }
      const std::string text = LogManager::getXMLfromNodes(nodes);
      std::ofstream(folder + "/day" + std::to_string(day) + ".xml") << text;
      texts.push_back(text);
    }
  }
};

Index& index() {
  static Index i;
  return i;
}

class Collector : public velmor::LogManagerMaster {
 public:
  void xmlParsed(std::vector<LogNode> records) override {
    rows.xmlParsed(std::move(records));
    ++batches;
  }
  LogViewRows rows;
  int batches = 0;
};

void BM_LogManagerAndViewerOrder(benchmark::State& state) {
  auto& data = index();
  auto clock = std::make_shared<platform::ManualClock>();
  testsupport::MainQueuePump pump;
  for (auto _ : state) {
    auto collector = std::make_shared<Collector>();
    collector->rows.setLocaleId("de_DE");
    LogManager manager(data.folder, "/home/ann", collector, clock);
    manager.fetchAllLogs();
    // As in the viewer, each day's records are taken on the main queue while the next day is parsed.
    pump.runUntil([&] { return collector->batches == kDays; });
    manager.waitForParses();
    collector->rows.displayLogsView();
    benchmark::DoNotOptimize(collector->rows.rows().data());
  }
  state.SetItemsProcessed(state.iterations() * kDays * kRecordsPerDay);
}
BENCHMARK(BM_LogManagerAndViewerOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePugixmlAndSort(benchmark::State& state) {
  auto& data = index();
  // Dates parsed beforehand: only the parse of the bytes and the sort are measured.
  std::vector<std::int64_t> dates;
  for (int i = 0; i < kDays * kRecordsPerDay; ++i) dates.push_back((i * 7919LL) % 100000);
  for (auto _ : state) {
    std::size_t records = 0;
    for (const std::string& text : data.texts) {
      pugi::xml_document document;
      document.load_buffer(text.data(), text.size());
      for (const auto record : document.child("records").children("record")) {
        benchmark::DoNotOptimize(record.child("datetime").child_value());
        ++records;
      }
    }
    auto sorted = dates;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    benchmark::DoNotOptimize(sorted.data());
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * kDays * kRecordsPerDay);
}
BENCHMARK(BM_BarePugixmlAndSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
