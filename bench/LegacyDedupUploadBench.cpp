// The older database-fed upload of a dedup account (type 2) over a real file database of 1,000,000
// considered rows with checksums: the totals, the paging through the rows and the list files written for
// the engines, whose starts are faked and whose waits end at once; beside it, in the same run, the sqlcipher
// shell selecting the same columns of the same rows into /dev/null. Prints both times and their ratio
// (goal: at most 2), and, after them, the paging alone and the list writing alone over the same records, to
// show where the time goes. The shell comes from VELMOR_SQLCIPHER_SHELL, else "sqlcipher" on the PATH.
// Second: 100,000 link-check answer lines matched against the records sent, in link checks of 1,000
// records as the upload sends them, beside a loop that only parses them (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseChecksums.h"
#include "common/db/FileDatabaseCounts.h"
#include "common/db/FileDatabaseLifecycle.h"
#include "common/db/FileDatabaseNames.h"
#include "common/db/FileDatabaseStore.h"
#include "common/apphelpers/DedupChecksumData.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacyChecksumUpload.h"
#include "daemon/legacy/LegacyLinkAnswers.h"
#include "daemon/legacy/LegacyUploadDispatch.h"
#include "daemon/legacy/LegacyUploadLists.h"

namespace {

namespace fs = std::filesystem;
using velmor::daemon::LegacyUploadDispatch;
using velmor::daemon::LegacyUploadLists;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 1000;
constexpr int kRows = kFolders * kFilesPerFolder;
constexpr const char* kProfile = "root";

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Considered, not yet backed up, each with a checksum, as a finished walk and checksum pass leave them.
bool fill(const std::string& path) {
  velmor::Database db(path);
  if (!db.openWithOutKey()) return false;
  const std::string label = velmor::FileDatabaseNames::backupSetLabel(kProfile);
  db.beginTransaction();
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string folderPath = "/bench/set/d" + std::to_string(folder) + "/";
    const std::string parent = velmor::FileDatabaseNames::parentPath(folderPath + "f");
    velmor::FileDatabaseCounts::insertFolderNameInDBWithName(parent, db);
    const auto dirid = velmor::FileDatabaseLifecycle::fetchDiridForParentFolderName(parent, db);
    if (!dirid) return false;
    for (int file = 0; file < kFilesPerFolder; ++file) {
      char hash[33];
      std::snprintf(hash, sizeof hash, "%032x", folder * kFilesPerFolder + file);
      if (!db.executeUpdate(
              "INSERT INTO dkfile (DIRID, NAME, FILE_LMD, FILE_SIZE, BKSET_NAME, HASH_VALUE, BACKUP_STATUS, "
              "EXCLUDED, CONSIDERED, SEEK_ID, FULLPATHSEEK_ID) VALUES (?,?,?,?,?,?,1,0,1,?,?)",
              {*dirid, velmor::FileDatabaseNames::fileName(folderPath + "file-" + std::to_string(file) + ".txt"), "01-02-2024 10:00:00", 1000 + file, label,
               std::string(hash), std::to_string(file), std::to_string(folder)}))
        return false;
    }
  }
  db.commit();
  db.close();
  return true;
}

void BM_LegacyDedupUpload(benchmark::State& state) {
  for (auto _ : state) {
    benchsupport::BenchScratch scratch("velmor-dedup-upload");
    scratch.useResource({{"LDB_NEW_Folder", (scratch.dir / "db%@/%@").string()}});
    velmor::FileDatabaseStore::setTraceSink([](const std::string&, bool) {});
    velmor::DataBaseController controller("bench", kProfile);
    controller.initializeMainDataBase(true);
    controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false);
    if (!fill(controller.dbPath())) {
      state.SkipWithError("the file database could not be filled");
      return;
    }
    const fs::path lists = scratch.dir / "lists";
    fs::create_directories(lists);

    LegacyUploadLists::Hooks listHooks;
    listHooks.listPath = [&](std::uint64_t n) { return (lists / ("list_" + std::to_string(n) + ".txt")).string(); };
    int engineStarts = 0;
    listHooks.fireEngine = [&](int, const std::string&) { ++engineStarts; };
    LegacyUploadLists writer(LegacyUploadLists::kUserTypeDedup, listHooks);
    LegacyUploadDispatch::Hooks hooks;
    hooks.wait = [](std::chrono::milliseconds) {};
    LegacyUploadDispatch dispatch(controller, kProfile, "Online", LegacyUploadLists::kUserTypeDedup, writer, hooks);

    auto start = std::chrono::steady_clock::now();
    dispatch.processChecksumData();
    const double ours = seconds(start);
    const int dispatchStarts = engineStarts;
    const auto listed = writer.counters().listed;
    if (listed != static_cast<std::uint64_t>(kRows)) state.SkipWithError("not every row was listed");

    // The share of the paging alone (the same pages, nothing listed), shown beside the two figures.
    start = std::chrono::steady_clock::now();
    std::uint64_t paged = 0;
    std::vector<velmor::ChecksumFileRecord> kept;
    kept.reserve(kRows);
    for (std::uint64_t offset = 0;;) {
      auto page = controller.counts().fetchConsideredFilesFromDBwithOffSet(offset, kProfile, "Online", true);
      if (page.allFiles.empty()) break;
      paged += page.allFiles.size();
      offset = page.rowId;
      kept.insert(kept.end(), std::make_move_iterator(page.allFiles.begin()),
                  std::make_move_iterator(page.allFiles.end()));
    }
    const double paging = seconds(start);
    // The share of the list writing alone: the kept records in writes of 2,000 into lists of their own.
    const fs::path lists2 = scratch.dir / "lists2";
    fs::create_directories(lists2);
    listHooks.listPath = [&](std::uint64_t n) { return (lists2 / ("list_" + std::to_string(n) + ".txt")).string(); };
    LegacyUploadLists writer2(LegacyUploadLists::kUserTypeDedup, listHooks);
    start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < kept.size(); at += LegacyUploadDispatch::kPendingWrite)
      writer2.writeBackupsetToOperationsFileForUpload(std::vector<velmor::ChecksumFileRecord>(
          kept.begin() + at, kept.begin() + std::min(kept.size(), at + LegacyUploadDispatch::kPendingWrite)));
    const double writing = seconds(start);

    const char* shell = std::getenv("VELMOR_SQLCIPHER_SHELL");
    const std::string command =
        std::string(shell && *shell ? shell : "sqlcipher") + " " + controller.dbPath() + " \"SELECT " +
        velmor::FileDatabaseChecksums::kRecordColumns +
        " FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID WHERE IFNULL(f.HASH_VALUE, '') != '' AND "
        "f.EXCLUDED = 0 AND f.CONSIDERED = 1 AND f.BKSET_NAME = '" +
        velmor::FileDatabaseNames::backupSetLabel(kProfile) + "' ORDER BY f.FILEID\" > /dev/null";
    start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("the sqlcipher shell did not run");
    const double baseline = seconds(start);

    state.SetIterationTime(ours);
    state.counters["rows_per_s"] = kRows / ours;
    state.counters["upload_s"] = ours;
    state.counters["shell_select_s"] = baseline;
    state.counters["paging_s"] = paging;
    state.counters["writing_s"] = writing;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
    std::printf("dedup upload: %.2f s (%llu listed, %d engine starts, %d pages; paging alone %.2f s for %llu, "
                "writing alone %.2f s), "
                "shell SELECT %.2f s, ratio %.2f\n",
                ours, static_cast<unsigned long long>(listed), dispatchStarts, dispatch.totals().pages, paging,
                static_cast<unsigned long long>(paged), writing, baseline,
                baseline > 0 ? ours / baseline : 0.0);
    velmor::FileDatabaseStore::setTraceSink(nullptr);
  }
}
BENCHMARK(BM_LegacyDedupUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The link answers: 100,000 answer lines, as the utility echoes the seven fields, matched against the
// records sent (their keys made and looked up) in link checks of 1,000 records each, as the upload sends
// them; beside it, a loop that only parses the same lines. After them, for comparison, the same lines
// matched as one check of all 100,000 records, whose look-ups leave the processor's caches.
void BM_LegacyLinkAnswers(benchmark::State& state) {
  constexpr int kAnswers = 100'000;
  constexpr std::size_t kBatch = velmor::daemon::LegacyChecksumUpload::kLinkBatch;
  std::vector<velmor::ChecksumFileRecord> sent;
  std::vector<std::string> texts(kAnswers / kBatch);
  sent.reserve(kAnswers);
  for (int i = 0; i < kAnswers; ++i) {
    velmor::ChecksumFileRecord r;
    r.filePath = "/bench/set/d" + std::to_string(i / 1000) + "/file-" + std::to_string(i) + ".txt";
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", i);
    r.checksumValue = hash;
    r.fileLmd = "01-02-2024 10:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00";
    r.fileSize = 1000 + i;
    r.fileSeekId = std::to_string(i);
    r.folderSeekId = std::to_string(i / 1000);
    r.fullPathSeekId = std::to_string(i * 7);
    const auto padded = [](const std::string& d) { return velmor::DKUtility::appendZeroesToString(d).value_or(d); };
    texts[i / kBatch] += "<item fname=\"" + r.filePath + "\" checksum=\"" + r.checksumValue + "\" mdt=\"" +
                         padded(velmor::DKUtility::convertDateFormatToUnix(r.fileLmd)) + "\" fileSize=\"" +
                         padded(std::to_string(r.fileSize)) + "\" fileSeekID=\"" + r.fileSeekId +
                         "\" folderSeekID=\"" + r.folderSeekId + "\" fullPathSeekID=\"" + r.fullPathSeekId +
                         "\" status=\"" + (i % 2 ? "SUCCESS" : "FAILURE") + "\"/>\n";
    sent.push_back(std::move(r));
  }
  std::vector<std::vector<velmor::ChecksumFileRecord>> checks;
  for (std::size_t at = 0; at < sent.size(); at += kBatch)
    checks.emplace_back(sent.begin() + at, sent.begin() + at + kBatch);
  std::string allText;
  for (const std::string& text : texts) allText += text;
  // Each side is timed over five rounds, alternating, and its median kept: one round lasts tens of
  // milliseconds, within the reach of a scheduler's hiccup.
  constexpr int kRounds = 5;
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  for (auto _ : state) {
    std::vector<double> oursTimes, baselineTimes;
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      std::size_t linked = 0, toUpload = 0;
      for (std::size_t check = 0; check < checks.size(); ++check) {
        const auto matched = velmor::daemon::LegacyLinkAnswers(checks[check]).match(texts[check]);
        linked += matched.linked.size();
        toUpload += matched.toUpload.size();
      }
      oursTimes.push_back(seconds(start));
      if (linked != kAnswers / 2 || toUpload != kAnswers / 2)
        state.SkipWithError("not every answer matched its record");

      start = std::chrono::steady_clock::now();
      std::size_t parsed = 0;
      velmor::DedupChecksumData data;
      for (const std::string& text : texts) {
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t lf = text.find('\n', at);
          if (velmor::DKSYNCParser::ParseLineStr(std::string_view(text).substr(at, lf - at), data, 0) ==
              velmor::DKSYNCParser::kParsed)
            ++parsed;
          at = lf + 1;
        }
      }
      baselineTimes.push_back(seconds(start));
      if (parsed != kAnswers) state.SkipWithError("not every line parsed");
    }
    const double ours = median(oursTimes);
    const double baseline = median(baselineTimes);

    auto start = std::chrono::steady_clock::now();
    const auto whole = velmor::daemon::LegacyLinkAnswers(sent).match(allText);
    const double oneCheck = seconds(start);
    if (whole.linked.size() != kAnswers / 2) state.SkipWithError("not every answer matched its record");

    state.SetIterationTime(ours);
    state.counters["match_s"] = ours;
    state.counters["parse_s"] = baseline;
    state.counters["one_check_s"] = oneCheck;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
    std::printf("link answers (medians of %d rounds): matched %.3f s in checks of %zu, parse only %.3f s, ratio "
                "%.2f; as one check of %d: %.3f s (%.2f)\n",
                kRounds, ours, kBatch, baseline, baseline > 0 ? ours / baseline : 0.0, kAnswers, oneCheck,
                baseline > 0 ? oneCheck / baseline : 0.0);
  }
}
BENCHMARK(BM_LegacyLinkAnswers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
