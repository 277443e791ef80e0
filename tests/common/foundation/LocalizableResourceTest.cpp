// Checks the daemon's shipped resource and the script that relocates it for tests and the demo run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/foundation/VDSupportFileManager.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

// An unset variable becomes an empty string, because building std::string from a null pointer is
// undefined; shippedResource() then reports the empty result as a failure.
std::string sourceDir() {
  const char* dir = std::getenv("VELMOR_TEST_SOURCE_DIR");
  return dir ? dir : "";
}

// Reports problems with EXPECT because gtest's ASSERT macros return without a value and so can't
// be used in a function that returns one. A resource that doesn't parse comes back as an empty
// dictionary.
platform::PlistDict shippedResource() {
  EXPECT_FALSE(sourceDir().empty()) << "VELMOR_TEST_SOURCE_DIR is not set; run through ctest";
  auto dict = platform::PropertyList::readDictionary(sourceDir() + "/resources/daemon/Localizable.plist");
  EXPECT_TRUE(dict) << "the shipped resource does not parse";
  return dict.value_or(platform::PlistDict{});
}

// Counts matches that don't overlap, as each search resumes just past the last match: "%@/%@" has
// "%@" at 0 and 3, so the result is 2. The piece must not be empty, or the search would never move
// on.
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST(LocalizableResourceTest, EveryIdHasAValueWithThePlaceholdersOfItsForm) {
  const auto resource = shippedResource();
  ASSERT_FALSE(resource.empty());
  for (ApplicationFileId id = VDSupportFileManager::kFirstFileId; id <= VDSupportFileManager::kLastFileId; ++id) {
    const auto entry = VDSupportFileManager::entryForFileId(id);
    ASSERT_TRUE(entry);
    // Ids of this form are left out before the lookup, so the resource needs no entry for them.
    if (entry->form == PathForm::E) continue;
    const auto found = resource.find(std::string(entry->key));
    ASSERT_NE(found, resource.end()) << "id " << id << " key " << entry->key;
    const std::string* value = found->second.asString();
    ASSERT_NE(value, nullptr) << entry->key;
    const std::size_t wanted = VDSupportFileManager::placeholderCount(entry->form);
    EXPECT_EQ(platform::countPlaceholders(*value), wanted) << entry->key << " = " << *value;
    // Every placeholder takes a text; numbers are filled by callers later.
    EXPECT_EQ(occurrences(*value, "%@"), wanted) << entry->key << " = " << *value;
  }
  ASSERT_TRUE(resource.count("ApplicationFullName"));
  EXPECT_EQ(resource.at("ApplicationFullName").stringValue(), "Velmor");
}

// A record that the daemon writes and the application reads is named alike in both programs' resources.
TEST(LocalizableResourceTest, RecordsBothProgramsShareHaveOneLocation) {
  const auto daemon = shippedResource();
  const auto app = platform::PropertyList::readDictionary(sourceDir() + "/resources/app/Localizable.plist");
  ASSERT_TRUE(app);
  // The presence of the key is asserted first, since at() throws on a missing key.
  for (const char* key : {"macInfoPath"}) {
    ASSERT_TRUE(daemon.count(key) && app->count(key)) << key;
    EXPECT_EQ(daemon.at(key).stringValue(), app->at(key).stringValue()) << key;
  }
}

// Outside programs that stay where their packages install them, in tests as well.
bool isSystemProgram(const std::string& key) {
  // Two tests use this list: the keys are exempt from the check of the roots, and make-resource
  // has to leave their values unchanged.
  return key == "STunnelPath" || key == "SchedulerSTunnelPath" || key == "SystemdRunPath";
}

TEST(LocalizableResourceTest, MachineWideLocationsLieUnderTheRootsThatTestsRelocate) {
  const char* roots[] = {"/var/lib/velmor", "/var/log/velmor", "/run/velmor", "/usr/lib/velmor", "/etc/velmor"};
  for (const auto& [key, value] : shippedResource()) {
    const std::string text = value.stringValue();
    // Only absolute paths name machine-wide places, so empty and relative values are passed over.
    if (text.empty() || text[0] != '/' || isSystemProgram(key)) continue;
    bool under = false;
    // With position 0, rfind can match only at the start, which makes this a prefix test:
    // "/var/lib/velmor/x" passes, "/opt/var/lib/velmor" does not.
    for (const char* root : roots) under = under || text.rfind(root, 0) == 0;
    EXPECT_TRUE(under) << key << " = " << text;
  }
}

TEST(LocalizableResourceTest, MakeResourceMovesEveryMachineWideLocationIntoTheGivenFolder) {
  testsupport::TempDir dir;
  // The single quotes keep paths with spaces whole in the shell, so neither path may itself
  // contain a single quote. Output goes to a file because std::system returns only a status.
  const std::string command = "bash '" + sourceDir() + "/scripts/make-resource' '" + dir.path() + "' > '" +
                              dir.file("out") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Standard output has to be the bundle's path and one newline, nothing more.
  EXPECT_EQ(testsupport::TempDir::read(dir.file("out")), dir.file("bundle") + "\n");

  const auto made = platform::PropertyList::readDictionary(dir.file("bundle/Localizable.plist"));
  ASSERT_TRUE(made);
  const auto shipped = shippedResource();
  // The loop below walks only the made entries, so a dropped key would show up here alone.
  EXPECT_EQ(made->size(), shipped.size());
  for (const auto& [key, value] : *made) {
    const std::string text = value.stringValue();
    // A key that the shipped resource lacks counts as having an empty original, so an added key
    // with a non-empty value fails below.
    const std::string original = shipped.count(key) ? shipped.at(key).stringValue() : "";
    // For a folder /tmp/x, "/run/velmor/a" has to become "/tmp/x/run/velmor/a": the whole old path
    // is kept behind the folder.
    if (!original.empty() && original[0] == '/' && !isSystemProgram(key))
      EXPECT_EQ(text, dir.path() + original) << key;
    else
      EXPECT_EQ(text, original) << key;
  }
}

}  // namespace
}  // namespace velmor
