// The backup set's tree on a folder of 100,000 empty files, offscreen: ours expands the folder until every
// row is in, ticks it and takes the selection the set file would hold; beside it Qt's own file-system
// model (no watcher) loads the same folder until every row is fetched, in the same run with a warm cache.
// Prints both times, the ratio and each one's longest main-loop stall (the largest gap of a 1 ms timer).
// The aim: a ratio of at most 1.0 and a stall of ours under 100 ms. Second case, a home of 1,000,000 empty
// files (1,000 folders of 1,000): expanding it lists its 1,000 folders only, and its size through the
// tree's folder size beside `du -sb` of the same tree; the aim is a ratio of at most 1.5 and a stall of
// ours under 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app/backup/FileSystemTreeController.h"
#include "app/backup/FileSystemTreeView.h"
#include "app/backup/TreeViewItemModel.h"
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

double oursMs = 0, qtMs = 0;
qint64 oursStall = 0, qtStall = 0;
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

void BM_OurTree(benchmark::State& state) {
  for (auto _ : state) {
    velmor::app::FileSystemTreeHost host;
    velmor::app::FileSystemTreeController tree(benchOptions(), velmor::app::VDSupportFileManager::vdFileManager(),
                                               host);
    velmor::app::TreeViewItemModel model(tree);
    velmor::app::FileSystemTreeView view(model);
    view.resize(800, 600);
    view.show();
    Stall stall;
    QElapsedTimer clock;
    clock.start();
    auto* data = tree.mController().nodeForPath(volume);
    view.expand(model.indexForNode(data));
    spinUntil([&] { return !tree.isLoading(data); });
    auto* big = tree.mController().nodeForPath(folder);
    view.expand(model.indexForNode(big));
    spinUntil([&] { return !tree.isLoading(big) && model.rowCount(model.indexForNode(big)) == kFiles; });
    tree.toggle(big);
    const auto selection = tree.mController().getMaskedBackupSet();
    // Until the view has heard of every row's new mark.
    spinUntil([&] { return !model.announcingMarks(); });
    QCoreApplication::processEvents();
    oursMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    oursStall = stall.longest;
    if (selection.size() != 1) state.SkipWithError("the selection is not the folder");
  }
}

void BM_QtFileSystemModel(benchmark::State& state) {
  for (auto _ : state) {
    QFileSystemModel model;
    model.setOption(QFileSystemModel::DontWatchForChanges);
    Stall stall;
    QElapsedTimer clock;
    clock.start();
    const QModelIndex root = model.setRootPath(QString::fromStdString(folder));
    spinUntil([&] {
      if (model.canFetchMore(root)) model.fetchMore(root);
      return model.rowCount(root) == kFiles;
    });
    qtMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    qtStall = stall.longest;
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

BENCHMARK(BM_OurTree)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HomeOfAMillionFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuOfTheHome)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtFileSystemModel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void summarize(const benchsupport::KeepingReporter&) {
  std::printf("100,000 files: ours %.0f ms (longest stall %lld ms), Qt's model %.0f ms (longest stall %lld ms), "
              "ratio %.2f\n",
              oursMs, static_cast<long long>(oursStall), qtMs, static_cast<long long>(qtStall),
              qtMs > 0 ? oursMs / qtMs : 0.0);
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
