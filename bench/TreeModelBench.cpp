// The backup set's tree on a folder of 100,000 empty files, offscreen: ours expands the folder until every
// row is in, ticks it and takes the selection the set file would hold; beside it a plain
// QStandardItemModel in a tree view filled with the same folder's entries (listed, one ticked item each,
// added at once) and expanded. Alternating rounds with a warm cache; prints the ratio, median and spread,
// and ours' longest main-loop stall (the largest gap of a 1 ms timer; the aim: under 100 ms). Second case, a home of 1,000,000 empty
// files (1,000 folders of 1,000): expanding it lists its 1,000 folders only, and its size through the
// tree's folder size beside `du -sb` of the same tree; the aim is a ratio of at most 1.5 and a stall of
// ours under 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app/backup/FileSystemTreeController.h"
#include "app/backup/FileSystemTreeView.h"
#include "app/backup/TreeViewItemModel.h"
#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/widgets/QtMainQueue.h"

namespace {

constexpr int kFiles = 100'000;
constexpr int kHomeFolders = 1'000;
constexpr int kFilesPerHomeFolder = 1'000;
std::unique_ptr<benchsupport::BenchScratch> scratch;
std::unique_ptr<QApplication> app;
std::unique_ptr<velmor::QtMainQueueBinding> binding;
std::string volume;
std::string folder;
std::string home;

struct Stall {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  Stall() {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    clock.start();
    timer.start();
  }
};

constexpr int kRounds = 5;
qint64 oursStall = 0;  // the longest of every round
double expandMs = 0, sizeMs = 0, duMs = 0;
qint64 expandStall = 0, sizeStall = 0;
int homeRows = 0;
std::string sizeText;

void spinUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void prepare() {
  static int argc = 1;
  static char name[] = "TreeModelBench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  app = std::make_unique<QApplication>(argc, argv);
  binding = std::make_unique<velmor::QtMainQueueBinding>();
  scratch = std::make_unique<benchsupport::BenchScratch>("tree-bench");
  volume = (scratch->dir / "vol" / "Data").string();
  folder = volume + "/big";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < kFiles; ++i) std::ofstream(folder + "/file-" + std::to_string(i));
  home = volume + "/home";
  for (int f = 0; f < kHomeFolders; ++f) {
    const std::string inner = home + "/folder-" + std::to_string(f);
    std::filesystem::create_directories(inner);
    for (int i = 0; i < kFilesPerHomeFolder; ++i) std::ofstream(inner + "/file-" + std::to_string(i));
  }
}

velmor::app::FileSystemTreeController::Options benchOptions() {
  velmor::app::FileSystemTreeController::Options options;
  options.tree = velmor::app::BackupSetTree::kNone;
  options.forms.volumesRoot = (scratch->dir / "vol").string();
  options.forms.startupVolumeName = "Disk";
  options.forms.mountedVolumes = [] { return std::vector<std::string>{"/", volume}; };
  options.pauseEvery = 0;
  return options;
}

benchsupport::Timing ourTreeRound() {
  std::size_t selected = 0;
  qint64 longest = 0;
  const auto timing = benchsupport::timingOf([&] {
    velmor::app::FileSystemTreeHost host;
    velmor::app::FileSystemTreeController tree(benchOptions(), velmor::app::VDSupportFileManager::vdFileManager(),
                                               host);
    velmor::app::TreeViewItemModel model(tree);
    velmor::app::FileSystemTreeView view(model);
    view.resize(800, 600);
    view.show();
    Stall stall;
    auto* data = tree.mController().nodeForPath(volume);
    view.expand(model.indexForNode(data));
    spinUntil([&] { return !tree.isLoading(data); });
    auto* big = tree.mController().nodeForPath(folder);
    view.expand(model.indexForNode(big));
    spinUntil([&] { return !tree.isLoading(big) && model.rowCount(model.indexForNode(big)) == kFiles; });
    tree.toggle(big);
    selected = tree.mController().getMaskedBackupSet().size();
    // Until the view has heard of every row's new mark.
    spinUntil([&] { return !model.announcingMarks(); });
    QCoreApplication::processEvents();
    longest = stall.longest;
  });
  if (selected != 1) throw std::runtime_error("the selection is not the folder");
  oursStall = std::max(oursStall, longest);
  return timing;
}

benchsupport::Timing standardModelRound() {
  int rows = 0;
  const auto timing = benchsupport::timingOf([&] {
    QStandardItemModel model;
    QTreeView view;
    view.setModel(&model);
    view.resize(800, 600);
    view.show();
    auto* top = new QStandardItem(QString::fromStdString(folder));
    top->setCheckable(true);
    top->setCheckState(Qt::Checked);
    model.appendRow(top);
    QList<QStandardItem*> items;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      auto* item = new QStandardItem(QString::fromStdString(entry.path().filename().string()));
      item->setCheckable(true);
      item->setCheckState(Qt::Checked);
      items.append(item);
    }
    top->appendRows(items);
    view.expand(top->index());
    QCoreApplication::processEvents();
    rows = top->rowCount();
  });
  if (rows != kFiles) throw std::runtime_error("the model does not hold every entry");
  return timing;
}

void BM_OurTreeAgainstStandardItemModel(benchmark::State& state) {
  for (auto _ : state) {
    const benchsupport::SideBySide what{"backup set tree, 100,000 files", "a plain QStandardItemModel fill",
                                        "", {}};
    const auto ratios = benchsupport::compareSideBySide(what, kRounds, ourTreeRound, standardModelRound);
    if (!benchsupport::recordIn(state, ratios)) break;
    state.counters["ours_stall_ms"] = static_cast<double>(oursStall);
  }
}

// The home of a million files: its expansion lists the 1,000 folders and reads none of them; then its size.
void BM_HomeOfAMillionFiles(benchmark::State& state) {
  for (auto _ : state) {
    velmor::app::FileSystemTreeHost host;
    velmor::app::FileSystemTreeController tree(benchOptions(), velmor::app::VDSupportFileManager::vdFileManager(),
                                               host);
    velmor::app::TreeViewItemModel model(tree);
    velmor::app::FileSystemTreeView view(model);
    view.resize(800, 600);
    view.show();
    auto* data = tree.mController().nodeForPath(volume);
    view.expand(model.indexForNode(data));
    spinUntil([&] { return !tree.isLoading(data); });
    auto* folderNode = tree.mController().nodeForPath(home);
    {
      Stall stall;
      QElapsedTimer clock;
      clock.start();
      view.expand(model.indexForNode(folderNode));
      spinUntil([&] { return !tree.isLoading(folderNode) && model.rowCount(model.indexForNode(folderNode)) == kHomeFolders; });
      expandMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      expandStall = stall.longest;
      homeRows = model.rowCount(model.indexForNode(folderNode));
    }
    // Not one of the folders was read.
    for (const auto& child : folderNode->childNodes())
      if (tree.isLoading(child.get()) || !child->childNodes().empty() ||
          child->relativePath().rfind("folder-", 0) != 0) {
        state.SkipWithError("a folder of the home was read");
        break;
      }
    {
      Stall stall;
      QElapsedTimer clock;
      clock.start();
      tree.getFolderSize(folderNode);
      spinUntil([&] {
        auto* node = tree.mController().nodeForPath(home);
        return node && node->fileSize() != "Calculating...";
      });
      sizeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      sizeStall = stall.longest;
      sizeText = tree.mController().nodeForPath(home)->fileSize();
    }
  }
}

void BM_DuOfTheHome(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QProcess du;
    du.start(QStringLiteral("du"), {QStringLiteral("-sb"), QString::fromStdString(home)});
    if (!du.waitForFinished(-1) || du.exitCode() != 0) state.SkipWithError("du -sb failed");
    duMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  }
}

BENCHMARK(BM_OurTreeAgainstStandardItemModel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HomeOfAMillionFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuOfTheHome)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void summarize(const benchsupport::KeepingReporter&) {
  std::printf("100,000 files: ours' longest stall %lld ms (aim: under 100 ms)\n", static_cast<long long>(oursStall));
  std::printf("1,000,000 files: expanding the home %.0f ms for %d rows (longest stall %lld ms); its size %s in "
              "%.0f ms (longest stall %lld ms), du -sb %.0f ms, ratio %.2f\n",
              expandMs, homeRows, static_cast<long long>(expandStall), sizeText.c_str(), sizeMs,
              static_cast<long long>(sizeStall), duMs, duMs > 0 ? sizeMs / duMs : 0.0);
  std::fflush(stdout);
  binding.reset();
  app.reset();
  scratch.reset();
}

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv, "TreeModelBench", prepare, summarize); }
