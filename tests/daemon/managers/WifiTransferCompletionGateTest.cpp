// When a Wi-Fi disk backup may end: the engines' end and the uploader's notices, in the orders they can
// come, let the run end exactly once and never while uploads are still pending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/managers/WifiTransferCompletionGate.h"

namespace velmor::daemon {
namespace {

TEST(WifiTransferCompletionGateTest, TheRunEndsOnceAfterItsEnginesAndNeverWhileUploadsArePending) {
  // Each step: "engines" (every engine is done) or "notice" (the uploader caught up or was stopped), with
  // whether uploads are pending at that moment; the steps that end the run.
  struct Step {
    const char* event;
    bool pending;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<int> ends;
  };
  const Case cases[] = {
      {"no uploads at all", {{"engines", false}}, {0}},
      {"uploads still going when the engines end", {{"engines", true}, {"notice", false}}, {1}},
      {"a catch-up queued before the last files",
       {{"engines", true}, {"notice", true}, {"notice", false}},
       {2}},
      {"catch-ups while the engines run", {{"notice", false}, {"notice", false}, {"engines", false}}, {2}},
      {"notices after the end", {{"engines", false}, {"notice", false}, {"notice", false}}, {0}},
      {"an early catch-up, then uploads pending at the engines' end",
       {{"notice", false}, {"engines", true}, {"notice", false}},
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool pending = false;
    WifiTransferCompletionGate gate([&pending] { return pending; });
    std::vector<int> ends;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      pending = c.steps[i].pending;
      const bool ended =
          std::string(c.steps[i].event) == "engines" ? gate.enginesDone() : gate.transfersCompleted();
      if (ended) ends.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(ends, c.ends);
  }
}

}  // namespace
}  // namespace velmor::daemon
