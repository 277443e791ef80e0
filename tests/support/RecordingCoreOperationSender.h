// A core-operation sender that keeps what the screens sent and the jobs they removed, in order.
// Header only; for the application's tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/backup/CoreOperationSender.h"

namespace testsupport {

struct RecordingCoreOperationSender : velmor::app::CoreOperationSender {
  void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override {
    sent.push_back(details);
  }
  void removeJob(const std::string& name) override { removed.push_back(name); }
  std::vector<nlohmann::json> sent;
  std::vector<std::string> removed;
};

}  // namespace testsupport
