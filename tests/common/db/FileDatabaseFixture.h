// A file database of one account in a temporary folder: a resource whose database folders live there, the
// daemon-core stand-in answering the account type, the trace lines captured, and helpers that put rows
// in the way enumeration does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseCounts.h"
#include "common/db/FileDatabaseNames.h"
#include "common/foundation/Settings.h"
#include "platform/Bundle.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// Points the bundle at a resource in a temporary folder; extra entries are key/value pairs.
inline void writeResource(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) plist += "<key>" + key + "</key><string>" + value + "</string>\n";
  plist += "</dict>\n</plist>\n";
  dir.write("bundle/Localizable.plist", plist);
  setenv("VELMOR_BUNDLE_DIR", dir.file("bundle").c_str(), 1);
  platform::Bundle::main().reloadForTesting();
  velmor::Settings::shared().reloadForTesting();
}

// The local paths of the rows of a cleanup table, read from its file on a connection of its own.
inline std::set<std::string> cleanupTablePaths(const std::string& cleanupDbPath) {
  std::set<std::string> out;
  velmor::Database db(cleanupDbPath);
  if (!db.openWithOutKey()) return out;
  auto rs = db.executeQuery(
      "SELECT dkfolder.NAME, dkfile_cleanup.NAME FROM dkfile_cleanup JOIN dkfolder ON "
      "dkfile_cleanup.DIRID = dkfolder.DIRID");
  while (rs && rs->next()) {
    const std::string folder = rs->stringForColumnIndex(0);
    const std::string name = rs->stringForColumnIndex(1);
    out.insert(folder.substr(1, folder.size() - 2) + name.substr(1, name.size() - 2));
  }
  return out;
}

class FileDatabaseTest : public ::testing::Test {
 protected:
  // "root" is a profile every machine has; its home is only a placeholder inside the temporary folder.
  static constexpr const char* kProfile = "root";
  static constexpr const char* kUser = "alice";

  void SetUp() override {
    writeResource(dir_, {{"LDB_NEW_Folder", dir_.path() + "/new%@/%@"},
                         {"LDB_PROD_Folder", dir_.path() + "/prod%@/%@"}});
    velmor::FileDatabaseStore::setTraceSink([this](const std::string& line, bool) {
      std::lock_guard lock(traceMutex_);
      trace_.push_back(line);
    });
  }

  void TearDown() override {
    controller_.reset();
    velmor::FileDatabaseStore::setTraceSink(nullptr);
  }

  // A controller as the registry makes it for the account type.
  velmor::DataBaseController& makeController(int type) {
    services_->setTypeOfUser(kUser, type);
    controller_.reset();
    controller_ = std::make_unique<velmor::DataBaseController>(kUser, kProfile);
    controller_->initializeMainDataBase(type == 1 || type == 2);
    return *controller_;
  }
  // The same, with the main database made by a first rebuild.
  velmor::DataBaseController& makeRebuilt(int type) {
    auto& controller = makeController(type);
    EXPECT_TRUE(controller.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    return controller;
  }

  std::string label() const { return velmor::FileDatabaseNames::backupSetLabel(kProfile); }

  struct Row {
    std::string path;
    std::string hash = "";
    int backupStatus = 1;
    int excluded = 0;
    int considered = 0;
    long long size = 10;
  };
  // Inserts file rows (and their folder rows) into a database of the controller.
  void addFiles(const std::vector<Row>& rows,
                velmor::FileDatabaseStore::Side side = velmor::FileDatabaseStore::Side::main) {
    ASSERT_TRUE(controller_->store().inTransaction(side, [&](velmor::Database& db) {
      for (const auto& row : rows) {
        const std::string parent = velmor::FileDatabaseNames::parentPath(row.path);
        velmor::FileDatabaseCounts::insertFolderNameInDBWithName(parent, db);
        const auto dirid = velmor::FileDatabaseLifecycle::fetchDiridForParentFolderName(parent, db);
        if (!dirid) return false;
        if (!db.executeUpdate(
                "INSERT INTO dkfile (DIRID, NAME, FILE_LMD, FILE_SIZE, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, "
                "BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED, CONSIDERED) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                {*dirid, velmor::FileDatabaseNames::fileName(row.path), "01-02-2024 10:00:00", row.size, "NA",
                 "NA", row.backupStatus, label(), row.hash, 0, row.excluded, row.considered}))
          return false;
      }
      return true;
    }));
  }

  // Waits until every block already on the main write queue has run.
  void drainWriteQueue() {
    controller_->store().writeAndWait(velmor::FileDatabaseStore::Side::main, false, [] { return true; });
  }

  // First column of every row of a query on a database file, opened on its own connection.
  static std::vector<std::string> column(const std::string& path, const std::string& sql) {
    velmor::Database db(path);
    std::vector<std::string> out;
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery(sql);
    while (rs && rs->next()) out.push_back(rs->stringForColumnIndex(0));
    return out;
  }
  static long long number(const std::string& path, const std::string& sql) {
    velmor::Database db(path);
    if (!db.openWithOutKey()) return -1;
    return db.longForQuery(sql).value_or(-1);
  }

  bool traced(const std::string& line) {
    std::lock_guard lock(traceMutex_);
    for (const auto& l : trace_) {
      if (l == line) return true;
    }
    return false;
  }

  TempDir dir_;
  FakeDaemonServices::Scoped services_;
  std::unique_ptr<velmor::DataBaseController> controller_;
  std::mutex traceMutex_;
  std::vector<std::string> trace_;
};

}  // namespace testsupport
