// A profile's session-log folder with its "LOGXML" index folder, local time fixed to UTC, a manual clock
// at 2024-03-05 21:04:07 and a main queue the test runs itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/LogManagerMaster.h"
#include "common/logging/LogNode.h"
#include "platform/Clock.h"
#include "tests/support/LocalTimeZone.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// Records every batch the manager hands on and, like the viewer, caches fresh parses.
class RecordingLogMaster : public velmor::LogManagerMaster {
 public:
  void xmlParsed(std::vector<velmor::LogNode> records) override { batches.push_back(std::move(records)); }
  std::vector<std::vector<velmor::LogNode>> batches;
};

class LogIndexFixture : public ::testing::Test {
 protected:
  void SetUp() override { clock_->setSystemNow(when_); }
  void TearDown() override {}

  std::string sessionFolder() const { return dir_.file("home/ann/SessionLogs"); }
  std::string indexFolder() const { return sessionFolder() + "/LOGXML"; }
  std::string home() const { return dir_.file("home/ann"); }

  static velmor::LogNode node(std::string uname, std::string logfile = "No File", std::string logname = "03-04-2024") {
    velmor::LogNode n;
    n.datetime = "Mar 04, 2024 09:04:07 PM";
    n.uname = std::move(uname);
    n.files = "3";
    n.filesinsync = "1";
    n.status = "Success";
    n.duration = "00:01:02";
    n.content = "Ref : Username - ann!!!";
    n.optype = "1";
    n.lpath = "No File";
    n.logfile = std::move(logfile);
    n.logname = std::move(logname);
    return n;
  }

  LocalTimeZone utc_;
  const std::chrono::system_clock::time_point when_{std::chrono::seconds(1709672647)};  // 2024-03-05 21:04:07
  TempDir dir_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  MainQueuePump pump_;
};

}  // namespace testsupport
