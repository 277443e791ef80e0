// The Restore tab's node building for one folder of 50,000 entries against a stored restore set of 1,000
// paths, with the hidden-name rule and the name sort, beside a raw loop that makes the same nodes without any
// rule. Reports nodes per second of each; the ratio of the two times is the rules' cost.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/restore/RemoteTreeBuilder.h"

namespace {

using velmor::app::RemoteEntryRecord;
using velmor::app::RemoteTree;
using velmor::app::RemoteTreeBuilder;
using velmor::app::RemoteTreeNode;
using velmor::app::RestoreTabState;

constexpr int kEntries = 50000;
constexpr int kStored = 1000;

std::vector<RemoteEntryRecord> entries() {
  std::vector<RemoteEntryRecord> list;
  list.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const bool folder = i % 10 == 0;
    const std::string name = (i % 97 == 0 ? "." : "") + std::string(folder ? "dir-" : "file-") + std::to_string(i * 7919 % kEntries);
    list.push_back({{"FileName", "big/" + name}, {"FileSize", std::to_string(i * 13)},
                    {"FileModificationDate", "2026/03/04 05:06:07"}, {"FileType", folder ? "D" : "F"},
                    {"VersionInfo", "1"}});
  }
  return list;
}

std::vector<std::string> restoreSet() {
  std::vector<std::string> paths;
  for (int i = 0; i < kStored; ++i) paths.push_back("big/dir-" + std::to_string(i * 50) + "/inner/x" + std::to_string(i));
  return paths;
}

void prepare(RemoteTree& tree) {
  tree.setRootNodeWithPath();
  std::vector<std::unique_ptr<RemoteTreeNode>> top;
  top.push_back(tree.makeNode(*tree.root(), "big"));
  tree.setChildren(*tree.root(), std::move(top));
}

void BM_RemoteTreeBuilder(benchmark::State& state) {
  // The answer is made once, as the raw loop's entries are: the listing hands it over without a copy.
  const RemoteTreeBuilder::Answer answer{"big", entries()};
  RemoteTreeBuilder::Settings settings;
  settings.restoreSetPaths = restoreSet();
  RestoreTabState tab;
  for (auto _ : state) {
    state.PauseTiming();
    RemoteTree tree;
    prepare(tree);
    state.ResumeTiming();
    RemoteTreeBuilder builder(tree, tab);
    auto outcome = builder.fileListingDidFinishSuccessfully(answer, settings);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_RemoteTreeBuilder)->Unit(benchmark::kMillisecond);

void BM_RawNodes(benchmark::State& state) {
  const auto listed = entries();
  for (auto _ : state) {
    state.PauseTiming();
    RemoteTree tree;
    prepare(tree);
    state.ResumeTiming();
    RemoteTreeNode& folder = *tree.nodeForPath("big");
    std::vector<std::unique_ptr<RemoteTreeNode>> children;
    children.reserve(listed.size());
    for (const auto& entry : listed) {
      auto node = tree.makeNode(folder, entry.at("FileName"));
      node->isAFile = entry.at("FileType") == "F";
      node->fileSize = entry.at("FileSize");
      node->modificationDate = entry.at("FileModificationDate");
      node->fileVersion = entry.at("VersionInfo");
      node->mSize = std::stoll(entry.at("FileSize"));
      children.push_back(std::move(node));
    }
    tree.setChildren(folder, std::move(children));
    benchmark::DoNotOptimize(folder.children.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_RawNodes)->Unit(benchmark::kMillisecond);

}  // namespace
