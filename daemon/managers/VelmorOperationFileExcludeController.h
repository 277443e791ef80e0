// The exclusion rules of one service account and one profile (local user): which paths of a backup set are
// left out. Loaded from the account's record in the profile's preference file, read with that user's file
// rights; then asked path by path by the input-file writers, the size calculator and continuous protection.
// Owned by one of them; asked from one thread at a time, and never reloaded while another thread asks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/foundation/PathExclusionRules.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class VelmorOperationFileExcludeController : public velmor::PathExclusionRules {
 public:
  // Record keys of the preference file.
  static constexpr std::string_view kDefaultExclusion = "Default Exclusion";
  static constexpr std::string_view kUserSpecifiedExclusion = "User specified Exclusion";
  static constexpr std::string_view kUserProfileDefaultExclusion = "User Profile Default Exclusion";
  static constexpr std::string_view kPartialFileExclusion = "Partial File Exclusion";
  static constexpr std::string_view kEnableExcludeHiddenFilesKey = "enableExcludeHiddenFilesKey";
  // Resource key of the per-user default exclusions, an array of paths ("%@" stands for the home folder).
  static constexpr std::string_view kProfileDefaultExclusionsKey = "UserProfileDefaultExclusions";

  VelmorOperationFileExcludeController();

  const std::string& userName() const { return userName_; }
  void setUserName(std::string_view userName) override { userName_ = userName; }
  const std::string& profileName() const { return profileName_; }
  void setProfileName(std::string_view profileName) override { profileName_ = profileName; }

  // Loads every list for userName and profileName again, replacing what was loaded before.
  void initializeExcludeDictionary() override;

  // The path is to be left out of a backup.
  bool isPathExcluded(std::string_view path) override;
  // The same for an item whose kind the caller has just seen, so the disk is not asked again.
  bool isPathExcluded(std::string_view path, bool isSymbolicLink);
  // The path passes the per-path rules (user, hidden, default and per-user default exclusions, links and
  // carriage returns). Whether it is a link is looked up unless given.
  bool shouldConsiderForBackup(std::string_view path,
                               std::optional<bool> isSymbolicLink = std::nullopt) const;
  // The entries to back up, in input order.
  std::vector<std::string> getBackupSetAfterFiltration(const std::vector<std::string>& entries);
  // The name rules of continuous protection.
  bool shouldExcludeFile(std::string_view path) const;

  // The single tests.
  bool shouldExcludeUserFile(std::string_view path) const;
  bool shouldExcludeProfileUserDefaultFile(std::string_view path) const;
  bool shouldExcludeDefaultFile(std::string_view path) const;
  bool shouldExcludeHiddenFile(std::string_view path) const;
  static bool shouldExcludeSymbolicLink(std::string_view path);
  // An alias is a symbolic link here.
  static bool isAlias(std::optional<std::string_view> path);
  // Linux keeps no invisible flag: nothing is invisible.
  static bool fileIsInvisible(std::string_view) { return false; }

  // The whole preference file, or nullopt when it is missing or unreadable.
  std::optional<platform::PlistDict> getExcludeInfo() const;
  // The account's record in it, or nullopt.
  std::optional<platform::PlistDict> getExcludeUserInfo() const;
  // The per-user default exclusions of the resource, each mapped to true.
  platform::PlistDict getProfileSpecificDefaultExclude() const;
  // One list excludes everything.
  bool hasRootStarInExcludeList() const;

  // What the last load made (the dictionaries hold path -> boolean).
  const platform::PlistDict& mUserPartialFilenameDict() const { return mUserPartialFilenameDict_; }
  const std::vector<std::string>& mUserPartialFilenameDictEscaped() const {
    return mUserPartialFilenameDictEscaped_;
  }
  const platform::PlistDict& mUserDict() const { return mUserDict_; }
  const platform::PlistDict& mDefaultDict() const { return mDefaultDict_; }
  const platform::PlistDict& mprofileUserDefaultDict() const { return mprofileUserDefaultDict_; }
  bool mShouldExcludeHiddenFile() const { return mShouldExcludeHiddenFile_; }
  bool isRootStarInExcludeList() const { return isRootStarInExcludeList_; }
  bool allExcludeCount() const { return allExcludeCount_; }
  // Entries dropped by getBackupSetAfterFiltration and "excluded" answers of isPathExcluded so far.
  std::uint64_t mExcludedFilesCount() const { return mExcludedFilesCount_.load(); }
  std::uint64_t totalFilesExcluded() const { return totalFilesExcluded_.load(); }

 private:
  // A key of a user or per-user default list, with the folder that holds it when that folder is a key too.
  struct ListedPath {
    std::string path;
    std::string listedParent;  // empty when the parent is not listed
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  // A partial name: its escaped pattern and, when that pattern is "*<text>*" with plain ASCII text and no
  // other wildcard, the text in lower case, so an ASCII path is matched by a search instead of fnmatch.
  struct PartialName {
    std::string pattern;
    std::optional<std::string> lowerText;
  };

  void checkForUserProfileDefaultExclude();
  void removeProfileUserDefaultExcludeFromUserExcludeList();
  void patternReformation();
  void createInteractiveBackupFolder() const;
  void buildLookups();

  bool matchesPartialName(std::string_view path) const;
  static bool matchesListedPath(const std::vector<ListedPath>& listed, const TextSet& keys,
                                std::string_view path);
  static bool liesBelowListedPath(const std::vector<ListedPath>& listed, std::string_view path);
  // shouldConsiderForBackup; notAKey: the caller knows the path is no key of the user or per-user lists.
  bool considered(std::string_view path, std::optional<bool> isSymbolicLink, bool notAKey) const;
  bool isInVolumesRoot(std::string_view path) const;
  // Steps 2 to 5 of isPathExcluded, without counting.
  bool excludedByRules(std::string_view path, std::optional<bool> isSymbolicLink = std::nullopt) const;
  bool countExcluded(bool excluded);

  std::string userName_;
  std::string profileName_;
  platform::PlistDict mUserPartialFilenameDict_;
  std::vector<std::string> mUserPartialFilenameDictEscaped_;
  platform::PlistDict mUserDict_;
  platform::PlistDict mDefaultDict_;
  std::atomic<std::uint64_t> mExcludedFilesCount_{0};
  bool mShouldExcludeHiddenFile_ = false;
  bool isRootStarInExcludeList_ = false;
  TextSet allDictExcludeRecords_;
  bool allExcludeCount_ = false;
  platform::PlistDict mprofileUserDefaultDict_;
  std::atomic<std::uint64_t> totalFilesExcluded_{0};

  // Made from the lists at each load so that a question does no more than it must.
  std::vector<ListedPath> userListed_;
  std::vector<ListedPath> profileDefaultListed_;
  TextSet userKeys_;
  TextSet profileDefaultKeys_;
  std::vector<PartialName> partialNames_;
  // One of the records is "/" or "*".
  bool recordsCoverEverything_ = false;
  std::vector<std::string> selectedDefaults_;
  std::string volumesRoot_;
};

}  // namespace velmor::daemon
