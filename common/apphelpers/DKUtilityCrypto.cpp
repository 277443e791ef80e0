#include "common/apphelpers/DKUtilityCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/SecureFile.h"

namespace velmor::app::DKUtility {
namespace detail_crypto {

constexpr ApplicationFileId kEncKeyPath = 105;
constexpr ApplicationFileId kRootUserFolder = 55;

std::array<unsigned char, 16> block16(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < text.size() && i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  return bytes;
}

std::optional<std::string> textOf(const std::string& path) {
  return platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
}

}  // namespace detail_crypto

CheckSumFiles checkSumFilesForUser(std::string_view user) {
  VDSupportFileManager& files = VDSupportFileManager::vdFileManager();
  const std::string key = files.pathForApplicationFile(detail_crypto::kEncKeyPath) + "ENCL";
  const std::string account = files.pathForApplicationFile(detail_crypto::kRootUserFolder);
  const std::string name(user);
  return {key + ".chk", account + "/" + name + ".chk", key + "TEMP.chk", account + "/" + name + "temp.chk", key};
}

void createTempCheckSums(std::string_view user) {
  const CheckSumFiles files = checkSumFilesForUser(user);
  // A write that fails leaves the pair unequal, so the check refuses the key: nothing else to report.
  platform::SecureFile::writeAtomically(files.keyTemporary, md5HashOfFilePath(files.storedKey), 0600);
  platform::SecureFile::writeAtomically(files.accountTemporary, md5HashOfString(user), 0600);
}

bool validateCheckSums(std::string_view user) {
  const CheckSumFiles files = checkSumFilesForUser(user);
  const auto keyReference = detail_crypto::textOf(files.keyReference);
  const auto keyTemporary = detail_crypto::textOf(files.keyTemporary);
  const auto accountReference = detail_crypto::textOf(files.accountReference);
  const auto accountTemporary = detail_crypto::textOf(files.accountTemporary);
  if (!keyReference || !keyTemporary || !accountReference || !accountTemporary) return false;
  // A missing key file has the empty digest, which no recorded digest equals.
  return !keyReference->empty() && *keyReference == *keyTemporary && *accountReference == *accountTemporary;
}

std::optional<std::vector<std::uint8_t>> randomDataOfLength(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  if (length > 0 && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> AES128Operation(int operation, const std::vector<std::uint8_t>& data,
                                                         std::string_view key,
                                                         std::optional<std::string_view> iv) {
  if ((operation != 0 && operation != 1) || data.size() > (1u << 30)) return std::nullopt;
  const auto keyBytes = detail_crypto::block16(key);
  const auto ivBytes = detail_crypto::block16(iv.value_or(std::string_view()));
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                EVP_CIPHER_CTX_free);
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes.data(), ivBytes.data(),
                        operation == 0 ? 1 : 0) != 1)
    return std::nullopt;
  std::vector<std::uint8_t> out(data.size() + 16);
  int written = 0, last = 0;
  if (EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace velmor::app::DKUtility
