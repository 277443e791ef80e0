// The application's two listing readers on large replies: a 50,000-item folder listing of the storage
// service's web interface through the listing controller's reply path (XML events, one remote entry per
// item, each date from Pacific time to the local zone), beside a bare pugixml parse of the same text; and a
// 50,000-record listing of an older account through parseOutput, beside a plain split loop over the same
// text. Each reader and its bare pass run in alternating rounds of the same run; prints both times and the
// median and spread of their ratio (the goal: at most 3 times the bare pass). Once each afterwards: what the
// records alone cost, the same records copied from ready ones and freed, the least a reader that hands its
// callers one record per entry can take.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/apphelpers/DKUtilityListings.h"
#include "common/apphelpers/DunmeerEventsXMLParser.h"
#include "common/apphelpers/ZTSRESTListingController.h"

namespace {

constexpr int kItems = 50'000;
std::string restReply;
std::string olderReply;
// Each reader's answer, made once: the models of the records-alone runs.
std::vector<velmor::app::RemoteEntryRecord> restRecords;
std::vector<velmor::app::DKUtility::RemoteEntry> olderRecords;

// Two digits, as the service writes the day of its dates.
std::string day(int i) {
  const int d = 1 + i % 28;
  return (d < 10 ? "0" : "") + std::to_string(d);
}

void makeReplies() {
  restReply = "<tree message=\"SUCCESS\">\n";
  olderReply.clear();
  for (int i = 0; i < kItems; ++i) {
    const std::string name = "Folder " + std::to_string(i % 97) + "/report &amp; notes " + std::to_string(i) + ".pdf";
    restReply += "<item resname=\"" + name + "\" restype=\"" + (i % 10 == 0 ? "0" : "1") + "\" size=\"" +
                 std::to_string(1000 + i) + "\" ver=\"1\" lmd=\"2024/07/" + day(i) + " 23:30:00\" thumb=\"0\"/>\n";
    olderReply += "x//docs/report " + std::to_string(i) + ".pdf|" + std::to_string(1000 + i) +
                  "|Mon Jul 01 23:30:00 2024|" + (i % 10 == 0 ? "40755" : "100644") + "||";
  }
  restReply += "</tree>\n";
}

// What the listing controller does with a reply: one remote entry per item as the parser reads it.
class Collector : public velmor::app::DunmeerEventsXMLParserDelegate {
 public:
  bool takeEntry(const velmor::app::DunmeerEventsXMLEntry& entry) override {
    entries.push_back(velmor::app::ZTSRESTListingController::recordForEntry("root", entry));
    return true;
  }
  std::vector<velmor::app::RemoteEntryRecord> entries;
};

void makeRecordModels() {
  auto collector = std::make_shared<Collector>();
  velmor::app::DunmeerEventsXMLParser parser;
  parser.setHandsOverEntries(true);
  parser.setDelegate(collector);
  parser.parseXMLFile(restReply);
  restRecords = std::move(collector->entries);
  olderRecords = velmor::app::DKUtility::parseOutput(olderReply);
}

void prepare() {
  makeReplies();
  makeRecordModels();
}

void BM_RestReplyPath(benchmark::State& state) {
  for (auto _ : state) {
    auto collector = std::make_shared<Collector>();
    velmor::app::DunmeerEventsXMLParser parser;
    parser.setHandsOverEntries(true);
    parser.setDelegate(collector);
    parser.parseXMLFile(restReply);
    if (collector->entries.size() != kItems) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(collector->entries.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RestReplyPath)->Iterations(3)->UseRealTime();

void BM_BarePugixml(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document document;
    document.load_buffer(restReply.data(), restReply.size());
    std::size_t n = 0;
    for (pugi::xml_node item : document.child("tree").children("item")) n += !item.attribute("resname").empty();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BarePugixml)->Iterations(3)->UseRealTime();

void BM_ParseOutput(benchmark::State& state) {
  for (auto _ : state) {
    const auto entries = velmor::app::DKUtility::parseOutput(olderReply);
    if (entries.size() != kItems) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ParseOutput)->Iterations(3)->UseRealTime();

void BM_SplitLoop(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at < olderReply.size();) {
      const std::size_t next = std::min(olderReply.find("||", at), olderReply.size());
      if (next > at) records.emplace_back(olderReply, at, next - at);
      at = next + 2;
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SplitLoop)->Iterations(3)->UseRealTime();

template <typename Record>
void buildRecords(benchmark::State& state, const std::vector<Record>& models) {
  for (auto _ : state) {
    std::vector<Record> records;
    records.reserve(models.size());
    for (const Record& model : models) records.push_back(model);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(models.size()));
}

void BM_RestRecordsAlone(benchmark::State& state) { buildRecords(state, restRecords); }
BENCHMARK(BM_RestRecordsAlone)->Iterations(5)->UseRealTime();

void BM_OlderRecordsAlone(benchmark::State& state) { buildRecords(state, olderRecords); }
BENCHMARK(BM_OlderRecordsAlone)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::compareInRounds(
      argc, argv, "AppListingBench", prepare,
      {{"application listing, REST", "bare pugixml parse of the same answer", "BM_RestReplyPath", "BM_BarePugixml",
        benchsupport::atMost(3.0)},
       {"application listing, older", "split loop over the same answer", "BM_ParseOutput", "BM_SplitLoop",
        benchsupport::atMost(3.0)}},
      7);
}
