// The application's digests, key-checksum files, random bytes and AES-128. The trusted-device record is
// the one every program keeps (sealed per machine with a keychain secret) and is named here with a
// using-declaration, as are the digests and Base64 conversions. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"

namespace velmor::app::DKUtility {

using velmor::DKUtility::getBase64DecodedObjectFromString;
using velmor::DKUtility::getBase64EncodedStringFromString;
using velmor::DKUtility::md5HashOfFilePath;
using velmor::DKUtility::md5HashOfString;
using velmor::DKUtility::readTrustInfoForUser;
using velmor::DKUtility::updateTrustInfoForUser;

// The key-checksum files of an account: the stored key's digest and the account's, as recorded when the
// key was stored ("reference") and as they are now ("temporary").
struct CheckSumFiles {
  std::string keyReference;       // <stored key>.chk
  std::string accountReference;   // <account folder>/<user>.chk
  std::string keyTemporary;       // <stored key>TEMP.chk
  std::string accountTemporary;   // <account folder>/<user>temp.chk
  std::string storedKey;          // the stored key file itself
};
CheckSumFiles checkSumFilesForUser(std::string_view user);
// Writes the two temporary digests: of the stored key file now and of the given user name (0600, atomically).
void createTempCheckSums(std::string_view user);
// Both pairs exist and hold equal digests: the stored key and the account are the ones recorded.
bool validateCheckSums(std::string_view user);

// That many bytes from the system's secure random source; nullopt when it fails.
std::optional<std::vector<std::uint8_t>> randomDataOfLength(std::size_t length);

// AES-128-CBC with PKCS#7 padding (operation 0 encrypts, 1 decrypts). The key and the vector are the texts'
// bytes, zero-padded (or cut) to 16; no vector means 16 zero bytes. The key is the caller's (a setting),
// never logged. nullopt on failure (a wrong key or damaged data when decrypting).
std::optional<std::vector<std::uint8_t>> AES128Operation(int operation, const std::vector<std::uint8_t>& data,
                                                         std::string_view key,
                                                         std::optional<std::string_view> iv);

}  // namespace velmor::app::DKUtility
