// A test fixture for the loggers: a resource whose log keys point into a temporary folder, a fake daemon
// controller for the user names, a clock stopped at 9:05:12 AM UTC on Thursday 7 March 2024, and helpers
// to read and size files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/LineLogWriter.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TestResource.h"

namespace testsupport {

inline std::chrono::system_clock::time_point loggingTestTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 7} + hours{9} + minutes{5} + seconds{12};
}

// The date text of loggingTestTime() in the buffered pattern.
inline constexpr const char* kBufferedTestDate = "Thu Mar 7 2024 09:05:12 AM";

class LoggingFixture : public ::testing::Test {
 protected:
  LoggingFixture() : resource_(values(dir_)) {
    clock_->setSystemNow(loggingTestTime());
    velmor::DKUtility::setFormatTimeZone("UTC");
    velmor::LineLogWriter::setClock(clock_);
  }
  ~LoggingFixture() override {
    velmor::LineLogWriter::setClock(nullptr);
    velmor::DKUtility::setFormatTimeZone(std::nullopt);
  }

  std::string path(const std::string& name) const { return dir_.file(name); }
  static std::string read(const std::string& file) { return TempDir::read(file); }
  static bool exists(const std::string& file) { return TempDir::exists(file); }
  static std::uint64_t sizeOf(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  void writeFile(const std::string& file, const std::string& text) const {
    std::ofstream(file, std::ios::binary) << text;
  }
  void setRetainLogs(bool retain) const {
    const platform::PlistDict dict{{"ShouldRetainLogs", retain ? "1" : "0"}};
    writeFile(path("Retain.plist"), platform::PropertyList::toXml(platform::PlistValue(dict)));
  }

  TempDir dir_;
  TestResource resource_;
  FakeDaemonServices::Scoped services_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();

 private:
  static platform::PlistDict values(const TempDir& dir) {
    platform::PlistDict v;
    for (const char* key : {"InteractiveTraceFilePath", "OperationTraceFilePath", "AppInterfaceTraceFilePath",
                            "RemoteTraceFile", "DaemonTraceFilePath", "DeduplicationTraceFilePath",
                            "ScheduleTraceFilePath", "PostRequestTraceFilePath", "ScheduledBackupLog",
                            "SyncInteractiveSessionLogFilePath", "InteractiveSessionLog", "MonitorTraceFilePath",
                            "ErrorLogOfSchedulerFilePath"})
      v[key] = dir.file(key);
    v["ApplicationName"] = "Velmor";
    v["RetainDetailsFile"] = dir.file("Retain.plist");
    return v;
  }
};

}  // namespace testsupport
