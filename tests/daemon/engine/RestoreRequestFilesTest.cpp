/*
 * Checks which files a restore request may call its own, and that these are read and removed for
 * the profile's user. ownFiles weighs the paths in the request's operationData against the
 * shared-file patterns, which each test installs through a TestResource before it builds the
 * request. The second test puts real files in a throwaway user's home, reads the set with
 * restoreSet and then lets remove delete the request's pair while the shared file stays.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/engine/RestoreRequestFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

// A file of the user below the home, every folder on the way the user's too.
std::string userFile(const testsupport::TestProfile& user, const std::string& rest, const std::string& text) {
  namespace fs = std::filesystem;
  const std::string path = user.home() + "/" + rest;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // Climbs from the file and stops at the home, whose path is not longer than itself: for home
  // "/h/u" and file "/h/u/a/f" it changes "/h/u/a/f" and "/h/u/a". Folders just made belong to the
  // test process until then, and the user could not delete a file from a folder only root may
  // write in.
  for (fs::path p = path; p.string().size() > user.home().size(); p = p.parent_path())
    EXPECT_EQ(::lchown(p.c_str(), user.uid(), user.gid()), 0);
  return path;
}

// Only a console restore's own files beside the account's shared files are the request's: neither the
// shared files, nor another account's, nor any other file a request could name.
TEST(RestoreRequestFilesTest, OnlyTheRequestsOwnFilesBesideTheSharedOnesAreItsOwn) {
  testsupport::TempDir dir;
  // The first "%@" takes the home and the second the account, which gives the folder used below,
  // dir.path() + "/velmor/acct".
  const testsupport::TestResource resource(platform::PlistDict{
      {"RestoresetPath", "%@/velmor/%@/RestoreSet.plist"},
      {"RestoreSetSizePath", "%@/velmor/%@/RestoreSetSize.plist"},
      {"LocalRestoresetPath", "%@/velmor/%@/LocalRestoreSet.plist"}});
  const OperationProfile profile{"ann", dir.path(), 1000, 1000};
  const std::string folder = dir.path() + "/velmor/acct";
  struct Case {
    const char* what;
    std::string set;
    std::string size;
    std::vector<std::string> own;
  };
  // A name is the request's own when it lies in the account's folder and consists of a shared
  // file's stem, a "-", some further text and ".plist". None of these files is created, so the
  // answer rests on the names alone. The set is expected before the size file.
  const std::vector<Case> cases = {
      {"a console restore's pair", folder + "/RestoreSet-b1-1-7.plist", folder + "/RestoreSetSize-b1-1-7.plist",
       {folder + "/RestoreSet-b1-1-7.plist", folder + "/RestoreSetSize-b1-1-7.plist"}},
      {"a local restore's set, named in a form to standardize", folder + "/./LocalRestoreSet-b1-2-9.plist", "",
       {folder + "/LocalRestoreSet-b1-2-9.plist"}},
      {"the shared files", folder + "/RestoreSet.plist", folder + "/RestoreSetSize.plist", {}},
      {"another account's", dir.path() + "/velmor/bob/RestoreSet-b1-1-7.plist", "", {}},
      {"a climb out of the folder", folder + "/../../../etc/RestoreSet-x.plist", "", {}},
      {"a file elsewhere in the home", dir.path() + "/Documents/RestoreSet-x.plist", "", {}},
      {"the stem alone", folder + "/RestoreSet-.plist", "", {}},
      {"not a property list", folder + "/RestoreSet-b1-1-7.txt", "", {}},
      {"a relative name", "RestoreSet-b1-1-7.plist", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json data = nlohmann::json::object();
    // An empty string in a row leaves the key out altogether, so the request names no such file.
    if (!c.set.empty()) data["restoreSetPath"] = c.set;
    if (!c.size.empty()) data["restoreSetSizePath"] = c.size;
    const CoreOperationRequest request(
        nlohmann::json{{"userName", "acct"}, {"profileName", "ann"}, {"operationData", data}});
    EXPECT_EQ(RestoreRequestFiles::ownFiles(request, profile), c.own);
  }
}

// The set is read and the files are removed as the profile's user; the shared file stays.
TEST(RestoreRequestFilesTest, TheSetIsReadAndTheOwnFilesRemovedAsTheUser) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  const auto profile = OperationProfile::forName(user->name());
  ASSERT_TRUE(profile);
  const testsupport::TestResource resource(platform::PlistDict{
      {"RestoresetPath", "%@/.local/share/velmor/%@/RestoreSet.plist"},
      {"RestoreSetSizePath", "%@/.local/share/velmor/%@/RestoreSetSize.plist"}});
  // "/b" has the value false and is still expected in the set: restoreSet returns the keys and
  // does not select by their values.
  const std::string own = userFile(*user, ".local/share/velmor/acct/RestoreSet-b1-1-7.plist",
                                          "<plist><dict><key>/a/x.txt</key><true/><key>/b</key><false/></dict></plist>");
  const std::string size = userFile(*user, ".local/share/velmor/acct/RestoreSetSize-b1-1-7.plist", "<plist><array/></plist>");
  const std::string shared = userFile(*user, ".local/share/velmor/acct/RestoreSet.plist", "<plist><dict/></plist>");
  const CoreOperationRequest request(nlohmann::json{
      {"userName", "acct"},
      {"profileName", user->name()},
      {"operationData", {{"restoreSetPath", own}, {"restoreSetSizePath", size}}}});
  EXPECT_EQ(RestoreRequestFiles::restoreSet(request, *profile), (std::vector<std::string>{"/a/x.txt", "/b"}));
  // remove is handed the request alone, which is why the request carries the real user's name as
  // profileName.
  RestoreRequestFiles::remove(request);
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(size));
  EXPECT_TRUE(std::filesystem::exists(shared));
}

}  // namespace
}  // namespace velmor::daemon
