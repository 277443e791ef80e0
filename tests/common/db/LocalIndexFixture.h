// A device index in a temporary folder: captured trace lines, waits that do not sleep, a keyed look into
// the index's rows, and record builders in the layouts the backup code hands over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/db/Database.h"
#include "common/db/LocalIndexSchema.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class LocalIndexTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "alice";

  void SetUp() override {
    velmor::LocalIndexSchema::setTraceSink([this](velmor::LocalIndexSchema::Trace, const std::string& line) {
      std::lock_guard lock(traceMutex_);
      trace_.push_back(line);
    });
  }
  void TearDown() override { velmor::LocalIndexSchema::setTraceSink(nullptr); }

  // The index folder, ending with "/", and the index file in it.
  std::string folder() const { return dir_.path() + "/LDBNEW/root/"; }
  std::string indexPath() const { return folder() + kUser + ".dkenc"; }

  // A wrapper whose waits are recorded instead of slept.
  std::unique_ptr<velmor::LocalVDDatabaseWrapper> makeWrapper() {
    auto wrapper = std::make_unique<velmor::LocalVDDatabaseWrapper>();
    wrapper->setPause([this](std::chrono::milliseconds d) {
      std::lock_guard lock(traceMutex_);
      pauses_.push_back(d);
    });
    return wrapper;
  }
  // An index made by initialisation; the returned wrapper reads it.
  std::unique_ptr<velmor::LocalVDDatabaseWrapper> makeIndex() {
    auto wrapper = makeWrapper();
    EXPECT_TRUE(wrapper->initializeDatabaseAtPath(folder(), kUser, true));
    return wrapper;
  }

  // A 12-value record (progress row without its operation type).
  static velmor::LocalVDDatabaseWrapper::Values record(const std::string& path, const std::string& lmd = "2024/01/02",
                                                       long long size = 10, int version = 1,
                                                       const std::string& enc = "enc") {
    return {path, lmd, size, "NA", "", 0, "NA", "NA", version, "fid", "mpc", enc};
  }
  bool insert(const std::vector<velmor::LocalVDDatabaseWrapper::Values>& records, std::string* error = nullptr) {
    return makeWrapper()->updateMasterDatabaseTable(folder(), kUser, error, records, "Insert");
  }

  // Rows of a query on the index, each row's columns joined with "|".
  std::vector<std::string> rows(const std::string& sql, const std::string& path = {}) const {
    velmor::Database db(path.empty() ? indexPath() : path);
    std::vector<std::string> out;
    if (!db.open()) return out;
    auto rs = db.executeQuery(sql);
    if (!rs) return out;
    while (rs->next()) {
      std::string row;
      for (int i = 0; i < rs->columnCount(); ++i) row += (i ? "|" : "") + rs->stringForColumnIndex(i);
      out.push_back(row);
    }
    return out;
  }
  void execute(const std::string& sql, const std::string& path = {}) const {
    velmor::Database db(path.empty() ? indexPath() : path);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate(sql)) << db.lastErrorMessage();
  }

  std::vector<std::string> traceLines() {
    std::lock_guard lock(traceMutex_);
    return trace_;
  }

  TempDir dir_;
  std::mutex traceMutex_;
  std::vector<std::string> trace_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace testsupport
