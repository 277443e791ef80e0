// Put-back from the trash: the argument forms by key kind and account, the reading of the utility's texts,
// and a put-back through the stand-in, each put-back ending with one delegate call.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote/ZTSMoveToOriginalController.h"
#include "tests/app/remote/RemoteTestRig.h"

using velmor::app::PutBackOutput;
using velmor::app::UtilityArguments;
using velmor::app::ZTSMoveToOriginalController;

namespace put_back_test {

using remote_test::RemoteTestRig;

class PutBackRecorder : public velmor::app::ZTSMoveToOriginalControllerDelegate {
 public:
  void MoveToOriginalFinishSuccessfully(ZTSMoveToOriginalController&, const PutBackOutput& o) override {
    outputs.push_back(o);
  }
  void MoveToOriginalDidFailWithError(const std::string& t, ZTSMoveToOriginalController&) override {
    failures.push_back(t);
  }
  std::string mRestoreDeviceId() const override { return "dev1"; }
  std::vector<PutBackOutput> outputs;
  std::vector<std::string> failures;
};

class ZTSMoveToOriginalControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZTSMoveToOriginalController> controller() {
    auto made = ZTSMoveToOriginalController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    return made;
  }
  RemoteTestRig rig;
  std::shared_ptr<PutBackRecorder> recorder = std::make_shared<PutBackRecorder>();
};

TEST_F(ZTSMoveToOriginalControllerTest, ArgumentsByKeyKindAndAccount) {
  std::string error;
  const auto b = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(b) << error;
  using Args = std::vector<std::string>;
  const Args start{"--moveto-original", "--no-relative", "--timeout=900", "--xml-output", "--encode", "--proxy="};
  const std::string target = "ann@store.example::home/";
  const struct {
    const char* name;
    bool dedup, defaultKey;
    Args rest;
  } cases[] = {
      {"default key", false, true, {"--port=443", "<PWD>", "<LIST>", target}},
      {"default key, dedup", true, true, {"--device-id=dev1", "--port=443", "<PWD>", "<LIST>", target}},
      {"private key", false, false, {"--port=443", "<LIST>", "<KEY>", "<PWD>", target}},
      {"private key, dedup", true, false, {"--device-id=dev1", "--port=443", "<LIST>", "<KEY>", "<PWD>", target}},
  };
  for (const auto& c : cases) {
    velmor::app::DKUtility::setUserTypeWithDedupState(c.dedup);
    velmor::User::sharedUser().setISDefaultKey(c.defaultKey);
    Args expected = start;
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(RemoteTestRig::golden(controller()->putBackArguments(*b, "/l")), expected) << c.name;
  }
  velmor::User::sharedUser().setISDefaultKey(false);
}

TEST_F(ZTSMoveToOriginalControllerTest, TheTextsOfARun) {
  const std::string items = R"(<i op="moved" fname="/a"/>)" "\n" R"(<i op="moved" fname="/b"/>)" "\n"
                            R"(<i op="moved" fname="/c"/>)" "\n" R"(<i tot_items_moved="3"/>)";
  const struct {
    const char* name;
    std::string out, error;
    bool endedBadly;
    std::optional<PutBackOutput> output;
    std::string failure;
  } cases[] = {
      {"three items and a summary", items, "", false,
       PutBackOutput{{"moved0", "/a"}, {"moved1", "/b"}, {"moved2", "/c"}}, ""},
      {"the summary counts in the numbering", items + "\n" R"(<i op="moved" fname="/d"/>)", "", false,
       PutBackOutput{{"moved0", "/a"}, {"moved1", "/b"}, {"moved2", "/c"}, {"moved4", "/d"}}, ""},
      {"an error first line", "ERROR: no such item\nmore", "", false, std::nullopt, "ERROR: no such item"},
      {"the error text wins over the first line", "error: no such item", "IOERROR [/a]", false, std::nullopt,
       "IOERROR [/a]"},
      {"an error text beside good lines", items, "ERROR: partly", false, std::nullopt, "ERROR: partly"},
      {"the wrong password", "", "vdzts error: Password Mismatch", true, std::nullopt, "Password mismatch"},
      {"empty texts", "", "", false, std::nullopt, ZTSMoveToOriginalController::kUnableToRetrieve},
      {"killed after progress text", "connecting", "", true, std::nullopt,
       ZTSMoveToOriginalController::kUnableToRetrieve},
  };
  for (const auto& c : cases) {
    const auto outcome = ZTSMoveToOriginalController::outcomeOf(c.out, c.error, c.endedBadly);
    EXPECT_EQ(outcome.output, c.output) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
  }
}

TEST_F(ZTSMoveToOriginalControllerTest, ItemsGoBackThroughTheStandInAndALineBreakNeverReachesTheList) {
  rig.standIn.dir().write("server/.trash/ann/home/Docs/a.txt", "alpha");
  rig.standIn.dir().write("server/.trash/ann/home/b.txt", "beta");
  auto putBack = controller();
  putBack->setFilesArray({"/Docs/a.txt", "/b.txt"});
  putBack->moveFilesToOriginalLocation();
  ASSERT_TRUE(rig.pump.runUntil([&] { return !recorder->outputs.empty() || !recorder->failures.empty(); }));
  ASSERT_EQ(recorder->outputs.size(), 1u) << (recorder->failures.empty() ? "" : recorder->failures[0]);
  EXPECT_EQ(recorder->outputs[0], (PutBackOutput{{"moved0", "/Docs/a.txt"}, {"moved1", "/b.txt"}}));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/a.txt")));
  const auto call = rig.standIn.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->inputList, "/Docs/a.txt\n/b.txt");
  RemoteTestRig::expectSecretsSafe(*call);
  const std::string list = RemoteTestRig::option(*call, "--files-from");
  EXPECT_NE(list.find("/MoveFiles"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(list));

  putBack->setFilesArray({"/a\n--pvt-key=/etc/shadow"});
  putBack->moveFilesToOriginalLocation();
  EXPECT_EQ(recorder->failures, (std::vector<std::string>{ZTSMoveToOriginalController::kLineBreakRefusal}));
  EXPECT_EQ(rig.standIn.callCount(), 1);
}

}  // namespace put_back_test
