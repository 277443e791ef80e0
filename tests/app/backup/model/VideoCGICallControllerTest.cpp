/*
 * Checks which paths count as videos: the extension of the last path component decides, in either
 * letter case, and addFiles() leaves out paths that do not qualify.
 */
#include "app/backup/model/VideoCGICallController.h"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

TEST(VideoCGICallController, OnlyPathsWithAVideoExtensionAreKept) {
  struct Case {
    const char* path;
    bool video;
  };
  // In ".mov" the dot starts the name, so there is no extension, and the ".mp4" in
  // "clips.mp4/notes" belongs to a folder; neither path counts.
  for (const Case& c : {Case{"/home/ann/Clip.MOV", true}, Case{"/home/ann/film.m4v", true},
                        Case{"/home/ann/film.3gpp", true}, Case{"/home/ann/film.mkv", false},
                        Case{"/home/ann/README", false}, Case{"/home/ann/.mov", false},
                        Case{"/home/ann/clips.mp4/notes", false}, Case{"/home/ann/trailing.", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VideoCGICallController::isSupportedVideoFile(c.path), c.video);
  }
  VideoCGICallController controller;
  controller.addFiles("/home/ann/Clip.MOV");
  controller.addFiles("/home/ann/film.mkv");
  EXPECT_EQ(controller.files(), (std::vector<std::string>{"/home/ann/Clip.MOV"}));
}

}  // namespace
}  // namespace velmor::app
