// Renames through the stand-in utility: the list and its thumbnails, the argument forms, and every outcome
// of a batch, each ending in exactly one outcome call and then renameDiDFinish.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote/VDRenameController.h"
#include "tests/app/remote/RemoteTestRig.h"

using velmor::app::RenameRequestItem;
using velmor::app::UtilityArguments;
using velmor::app::VDRenameController;

namespace rename_test {

using remote_test::RemoteTestRig;

class RenameRecorder : public velmor::app::VDRenameControllerDelegate {
 public:
  void renameDidStart(VDRenameController&) override { events.push_back("start"); }
  void renameDidReceiveData(const std::string& o, const std::string& n) override { events.push_back("renamed " + o + " " + n); }
  void renameDidReceiveErrors(const std::string& d, const std::string& o, const std::string& n, VDRenameController&) override {
    events.push_back("refused " + o + " " + n + ": " + d);
  }
  void renameDidFinishSuccessfully(VDRenameController&) override { events.push_back("success"); }
  void renameDidFailWithError(const std::string& text, VDRenameController&) override { events.push_back("failure: " + text); }
  void renameDidFailWithError(const std::string& text, VDRenameController& c, const std::string& first) override {
    events.push_back("utility failure: " + text + " | " + first);
    listDuringFailure = c.renameFileListPath();
  }
  void renameDiDFinish(VDRenameController& c) override {
    events.push_back("finish");
    runningAtFinish = c.isRunning();
  }
  std::vector<std::string> events;
  std::string listDuringFailure;
  bool runningAtFinish = true;
};

class VDRenameControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<VDRenameController> controller() {
    auto made = VDRenameController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setDeviceId("dev1");
    return made;
  }
  bool finished() const { return !recorder->events.empty() && recorder->events.back() == "finish"; }
  void rename(const std::vector<RenameRequestItem>& items) {
    recorder->events.clear();
    auto batch = controller();
    batch->startRenameWithPaths(items);
    ASSERT_TRUE(rig.pump.runUntil([&] { return finished(); }));
  }
  RemoteTestRig rig;
  std::shared_ptr<RenameRecorder> recorder = std::make_shared<RenameRecorder>();
};

TEST_F(VDRenameControllerTest, TheListCarriesEachItemAndTheThumbnailsOfImagesAndVideos) {
  const struct {
    const char* name;
    RenameRequestItem item;
    std::vector<std::string> lines;
  } cases[] = {
      {"an image, extension in capitals",
       {"/Docs/a.JPG", "/Docs/b.JPG"},
       {"--O=/Docs/a.JPG", "--N=/Docs/b.JPG", "--O=/Docs/a.JPG_THINT", "--N=/Docs/b.JPG_THINT", "--O=/Docs/a.JPG_THSML",
        "--N=/Docs/b.JPG_THSML", "--O=/Docs/a.JPG_THTIN", "--N=/Docs/b.JPG_THTIN"}},
      {"a video",
       {"/v.mov", "/w.mov"},
       {"--O=/v.mov", "--N=/w.mov", "--O=/v.mov_THINT", "--N=/w.mov_THINT", "--O=/v.mov_THSML", "--N=/w.mov_THSML",
        "--O=/v.mov_THTIN", "--N=/w.mov_THTIN", "--O=/v.mov_THVID", "--N=/w.mov_THVID"}},
      {"a text file", {"/t.txt", "/u.txt"}, {"--O=/t.txt", "--N=/u.txt"}},
      {"a new name with a line feed is never written", {"/t.txt", "/u\n--O=/etc"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(VDRenameController::renameListLines({c.item}), c.lines) << c.name;
}

TEST_F(VDRenameControllerTest, BatchAndSingleArgumentsInTheirOrder) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  auto c = controller();
  const std::vector<std::string> single{"-v", "--rename", "--timeout=90", "--proxy=", "--xml-output", "--encode",
                                        "--port=443", "<PWD>", "<KEY>", "--old-path=/a b", "--new-path=/c",
                                        "ann@store.example::dunmeer"};
  EXPECT_EQ(RemoteTestRig::golden(c->singleArguments(*blocks, "/a b", "/c")), single);
  EXPECT_EQ(RemoteTestRig::golden(c->batchArguments(*blocks)),
            (std::vector<std::string>{"-v", "--rename2", "--timeout=90", "--proxy=", "--xml-output", "--encode",
                                      "--port=443", "<PWD>", "<KEY>", "<LIST>", "ann@store.example::dunmeer"}));
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  EXPECT_EQ(RemoteTestRig::golden(c->batchArguments(*blocks)),
            (std::vector<std::string>{"-v", "--rename2", "--timeout=90", "--device-id=dev1", "--proxy=", "--xml-output",
                                      "--encode", "--port=443", "<PWD>", "<KEY>", "<LIST>",
                                      "ann@store.example::dunmeer"}));
  EXPECT_EQ(RemoteTestRig::golden(c->singleArguments(*blocks, "/a b", "/c")), single);
}

TEST_F(VDRenameControllerTest, ABatchRenamesOnTheServerAndLeavesNoSecretOrListBehind) {
  rig.storeFile("/Docs/a.JPG", "image");
  rig.storeFile("/Docs/notes.txt", "text");
  rename({{"/Docs/a.JPG", "/Docs/b.JPG"}, {"/Docs/notes.txt", "/Docs/n.txt"}});
  // The thumbnails the stand-in lacks are refused silently.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "renamed /Docs/a.JPG /Docs/b.JPG",
                                                        "renamed /Docs/notes.txt /Docs/n.txt", "success", "finish"}));
  EXPECT_FALSE(recorder->runningAtFinish);
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/b.JPG")));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/n.txt")));
  const auto call = rig.standIn.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->inputList.substr(0, 36), "--O=/Docs/a.JPG\n--N=/Docs/b.JPG\n--O=");
  RemoteTestRig::expectSecretsSafe(*call);
  const std::string list = RemoteTestRig::option(*call, "--files-from");
  EXPECT_NE(list.find("/VelmorRenameList"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(list));
}

TEST_F(VDRenameControllerTest, EveryOutcomeEndsOnceAndFinishComesLast) {
  const std::string ok = R"(output <item op_status="SUCCESS" oldname="/a" newname="/b" desc=""/>)";
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> events;
  } cases[] = {
      {"a status in capitals counts as renamed", ok + "\nerror -", {"start", "renamed /a /b", "success", "finish"}},
      {"a refused thumbnail is silent",
       R"(output <item op_status="failed" oldname="/a.JPG_THINT" newname="/b.JPG_THINT" desc="no"/>)" "\n" + ok +
           "\nerror -",
       {"start", "renamed /a /b", "success", "finish"}},
      {"a refused real item alone fails with an empty text",
       R"(output <item op_status="Failed" oldname="/a" newname="/b" desc="exists"/>)" "\nerror -",
       {"start", "refused /a /b: exists", "failure: ", "finish"}},
      {"an unexpected status is collected",
       R"(output <item op_status="odd" oldname="/a" newname="/b"/>)" "\nerror -",
       {"start", R"(failure: <item op_status="odd" oldname="/a" newname="/b"/>)", "finish"}},
      {"the utility's own error with the wrong password",
       "vdzts-error PASSWORD MISMATCH for ann",
       {"start", "utility failure: Password mismatch | --O=/Docs/a.txt", "finish"}},
      {"a failed run that reported nothing", "error disk full\nexit 3", {"start", "failure: disk full\n", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.standIn.setScript(c.script + "\n");
    rename({{"/Docs/a.txt", "/Docs/b.txt"}});
    EXPECT_EQ(recorder->events, c.events);
  }
  // The list stays for the screen to look at after the utility's own error, until the controller goes.
  EXPECT_NE(recorder->listDuringFailure.find("VelmorRenameList"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(recorder->listDuringFailure));
}

TEST_F(VDRenameControllerTest, ALongReplyIsReadInSlicesInOrderAndLocalRefusalsEndTheirBatch) {
  std::string script;
  for (int i = 0; i < 250; ++i)
    script += "output <item op_status=\"success\" oldname=\"/f" + std::to_string(i) + "\" newname=\"/g\"/>\n";
  rig.standIn.setScript(script + "error -\n");
  rename({{"/Docs/a.txt", "/Docs/b.txt"}});
  ASSERT_EQ(recorder->events.size(), 253u);
  EXPECT_EQ(recorder->events[1], "renamed /f0 /g");
  EXPECT_EQ(recorder->events[250], "renamed /f249 /g");
  EXPECT_EQ(recorder->events[251], "success");

  // An empty request starts nothing; one whose only item breaks lines never reaches the utility.
  recorder->events.clear();
  controller()->startRenameWithPaths({});
  EXPECT_TRUE(recorder->events.empty());
  const int calls = rig.standIn.callCount();
  rename({{"/a", "/b\r"}});
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", std::string("refused /a /b\r: ") +
                                                        VDRenameController::kLineBreakRefusal, "failure: ", "finish"}));
  EXPECT_EQ(rig.standIn.callCount(), calls);
}

}  // namespace rename_test
