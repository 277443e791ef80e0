/*
 * Takes an account's encryption key at sign-in from the user or from stored copies and puts it
 * into the signed-in user's record. A configuration is checked locally, written to the record and
 * sent through the validator, whose success or failure callback then moves the view on. For a
 * private-key account, privateKeyCheck looks for a stored key and opens the key entry when it
 * finds none; privatekeyAcceptanceValidation then finishes the sign-in with the typed key. These
 * paths share the record in records_, so the record must already hold the signed-in user before
 * they run.
 */
#include "app/login/EncryptionKeySetup.h"

#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

using platform::PlistValue;

namespace keysetup_detail {

// Characters, not bytes: a key of 255 accented letters is 255 characters long.
std::size_t characters(const std::string& text) {
  // In UTF-8 each continuation byte has the form 10xxxxxx, so only the other bytes start a
  // character. For "é" (0xC3 0xA9), 0xC3 & 0xC0 is 0xC0 and counts, while 0xA9 & 0xC0 is 0x80 and
  // does not, giving 1.
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

bool hasBlank(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

std::string tooShortText() {
  return "Encryption key must contain " + std::to_string(EncryptionKeySetup::kShortestKey) + " or more characters";
}

}  // namespace keysetup_detail

using namespace keysetup_detail;

EncryptionKeySetup::EncryptionKeySetup(Options options, LoginValidator& validator, AccountRecords& records,
                                       SignInView& view, SignInFlow& flow, LoginViewControllerDelegate& host)
    : options_(std::move(options)), validator_(validator), records_(records), view_(view), flow_(flow), host_(host) {
  // privateKeyCheck dereferences this pointer without a test, so it must be set from here on.
  if (!options_.secrets) options_.secrets = std::make_shared<const LoginSecrets>();
}

std::optional<std::string> EncryptionKeySetup::configurationKeyError(bool isPrivate, const std::string& key,
                                                                     const std::string& confirmation) {
  if (!isPrivate) return std::nullopt;
  if (key.empty()) return "Enter private encryption key";
  if (confirmation.empty()) return "Confirm private encryption key";
  // The order of the checks picks the message. "abc" typed twice passes this comparison and is
  // then refused as too short, since 3 is below kShortestKey; "abc" and "abd" are reported as
  // different instead.
  if (key != confirmation) return "Encryption key and Confirm encryption key must be the same";
  if (characters(key) < kShortestKey) return tooShortText();
  if (characters(key) > kLongestKey) return "Encryption key can contain upto 255 characters";
  if (hasBlank(key)) return "Spaces are not allowed for private encryption key";
  return std::nullopt;
}

std::optional<std::string> EncryptionKeySetup::entryKeyError(const std::string& key) {
  if (characters(key) < kShortestKey) return tooShortText();
  if (characters(key) > kLongestKey) return "Encryption key can contain upto 255 characters";
  if (hasBlank(key)) return "Encryption key should not contain any spaces";
  return std::nullopt;
}

std::string EncryptionKeySetup::recordText(const char* key) const {
  const auto& user = records_.loggedInUserDetails();
  const auto it = user.find(key);
  return it == user.end() ? std::string() : it->second.stringValue();
}

void EncryptionKeySetup::configureAccount(bool isPrivate, const std::string& key, const std::string& confirmation) {
  view_.setKeyConfigurationError({});
  if (const auto error = configurationKeyError(isPrivate, key, confirmation)) {
    view_.setKeyConfigurationError(*error);
    return;
  }
  auto& user = records_.loggedInUserDetails();
  if (isPrivate) {
    user["pvtkey"] = PlistValue(key);
  } else {
    // A default configuration has no key of its own, so the record gets this fixed word and
    // configureAccountOnServer gets nullopt.
    user["pvtkey"] = PlistValue(std::string("pvtkey"));
    records_.loggedInAccountDetailsMutable()["EncType"] = PlistValue(std::string("DEFAULT"));
  }
  view_.setConfiguring(true);
  std::string server = recordText(recordText("webServerName").c_str());
  if (const std::string port = recordText("ztswebsrvrport"); !port.empty()) server += ":" + port;
  validator_.configureAccountOnServer(server, isPrivate ? "Private" : "Default",
                                      isPrivate ? std::optional<std::string>(key) : std::nullopt);
}

void EncryptionKeySetup::accountConfigurationSuccessful(const std::string& user) {
  flow_.previousAccountFirstPass(user);
  view_.setConfiguring(false);
  view_.closeFloatingWindow();
  view_.showLoginView();
  flow_.handOver();
  flow_.previousAccountSecondPass(user);
}

void EncryptionKeySetup::accountConfigurationDidFailWithError(const std::string& text, const std::string&) {
  view_.setIndicatorsRunning(false);
  view_.setConfiguring(false);
  view_.setLoginControlsEnabled(true);
  // With an empty text the error label keeps what it shows; the controls above are released in
  // either case.
  if (!text.empty()) view_.setKeyConfigurationError(text);
}

bool EncryptionKeySetup::closeButtonClicked() {
  switch (view_.currentPage()) {
    case SignInView::Page::login:
      return false;
    case SignInView::Page::keyConfiguration:
      view_.showLoginView();
      if (options_.configurationClosed) options_.configurationClosed(recordText("Username"));
      return true;
    // The click counts as handled, so the caller does not quit, but the key entry stays on screen.
    case SignInView::Page::keyEntry:
      return true;
  }
  return true;
}

std::optional<std::string> EncryptionKeySetup::olderListKey(const std::string& user) const {
  if (options_.olderKeyListPath.empty()) return std::nullopt;
  const auto list = platform::PropertyList::readDictionary(options_.olderKeyListPath);
  if (!list) return std::nullopt;
  const auto it = list->find(user);
  // An entry that is not a string is treated like a missing one.
  if (it == list->end() || !it->second.isString()) return std::nullopt;
  return decryptedString(it->second.stringValue());
}

std::optional<std::pair<std::string, std::optional<std::string>>> EncryptionKeySetup::olderFileKey(
    const std::string& user) const {
  if (!options_.olderKeyFilePathFor) return std::nullopt;
  const std::string path = options_.olderKeyFilePathFor(user);
  if (path.empty()) return std::nullopt;
  const auto scrambled = platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
  if (!scrambled) return std::nullopt;
  std::optional<std::string> encoded;
  // An empty companion file counts as absent, which lets privateKeyCheck ask options_.encode for
  // the encoded form instead.
  if (const auto companion =
          platform::SecureFile::readAll(path + "ENCL", platform::SecureFile::kSmallFileBytes);
      companion && !companion->empty())
    encoded = decryptedString(*companion);
  return std::pair{decryptedString(*scrambled), std::move(encoded)};
}

bool EncryptionKeySetup::privateKeyCheck(const std::string& user) {
  const LoginSecrets& secrets = *options_.secrets;
  auto key = secrets.secret(options_.localUser, user, LoginSecrets::kPrivateKeyFile);
  if (!key) {
    // An older installation's key moves into the keychain: its key file first, else its entry of the key
    // list. The files themselves are left as they are.
    std::optional<std::string> older, encoded;
    // The key list is consulted only when olderFileKey returns nothing.
    if (auto file = olderFileKey(user)) {
      older = std::move(file->first);
      encoded = std::move(file->second);
    } else {
      older = olderListKey(user);
    }
    if (older && !older->empty()) {
      (void)secrets.store(options_.localUser, user, LoginSecrets::kPrivateKeyFile, *older);
      // An encoded key from the companion file wins; the encode callback runs only when there was
      // none.
      if (!encoded && options_.encode) encoded = options_.encode(*older);
      if (encoded) (void)secrets.store(options_.localUser, user, LoginSecrets::kEncodedPrivateKeyFile, *encoded);
      // The results of store are ignored on purpose here: the key found is used for this sign-in
      // even if the keychain did not take it, and the next check then reads the older files again.
      key = older;
    }
  }
  // Without a usable key the sign-in pauses: the key entry is shown and false tells the caller to
  // wait for privatekeyAcceptanceValidation.
  if (!key || key->empty()) {
    view_.setKeyEntryError({});
    setEncryptionAcceptanceView();
    records_.writeEncType("PRIVATE", user);
    return false;
  }
  auto& details = records_.loggedInUserDetails();
  details["pvtkey"] = PlistValue(*key);
  // Read back from the keychain, so this finds both an item stored earlier and one moved there
  // just above.
  if (const auto encoded = secrets.secret(options_.localUser, user, LoginSecrets::kEncodedPrivateKeyFile))
    details["encpvtkey"] = PlistValue(*encoded);
  return true;
}

void EncryptionKeySetup::setEncryptionAcceptanceView() {
  flow_.shouldDisplayError = false;
  view_.clearKeyEntry();
  view_.showPrivateKeyEntry();
}

void EncryptionKeySetup::privatekeyAcceptanceValidation(const std::string& key) {
  // A refused key leaves the record untouched and the key entry open for another try.
  if (const auto error = entryKeyError(key)) {
    view_.setKeyEntryError(*error);
    return;
  }
  records_.loggedInUserDetails()["pvtkey"] = PlistValue(key);
  records_.loggedInAccountDetailsMutable()["EncType"] = PlistValue(std::string("PRIVATE"));
  const std::string user = recordText("Username");
  flow_.previousAccountFirstPass(user);
  const auto& details = records_.loggedInUserDetails();
  view_.closeFloatingWindow();
  view_.showLoginView();
  // The host is told in one of two ways: an account whose "dedup" is "on" goes to setUserData
  // together with its account details, any other to authList, followed by a reload of the
  // preferences.
  if (recordText("dedup") == "on" && !details.empty()) {
    host_.setUserData(details, records_.loggedInAccountDetails());
  } else if (!details.empty()) {
    host_.authList(details);
    if (options_.reloadPreferences) options_.reloadPreferences();
  }
  flow_.previousAccountSecondPass(user);
  if (options_.setEnableViews) options_.setEnableViews(true);
}

}  // namespace velmor::app
