#include "platform/Keychain.h"

#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// The store's folder below the home folder, one component at a time.
constexpr std::array<const char*, 4> kStoreFolders = {".local", "share", "velmor", "keychain"};
// A secret is small; anything larger is not ours and is not read into memory.
constexpr off_t kMaxItemSize = 1 << 20;

std::error_code fromErrno(int error) { return {error, std::generic_category()}; }
std::error_code lastError() { return fromErrno(errno); }

using Fd = UniqueFd;

struct Identity {
  uid_t uid;
  gid_t gid;
};

// Opens the store folder of a user through descriptors, never following a link. With create, missing
// folders are made 0700 and, when root makes them for someone else, handed to that user. Folders on the way
// must belong to the user or root; the store itself to the user.
std::error_code openStore(const std::string& home, const Identity& owner, bool create, Fd& store) {
  Fd current(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return lastError();
  const bool handOver = ::geteuid() == 0 && owner.uid != 0;
  for (std::size_t i = 0; i < kStoreFolders.size(); ++i) {
    const char* name = kStoreFolders[i];
    const bool isStore = i + 1 == kStoreFolders.size();
    Fd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) return lastError();
      next = Fd(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next && handOver && ::fchown(next.get(), owner.uid, owner.gid) != 0) return lastError();
    }
    if (!next) return lastError();  // ELOOP or ENOTDIR for a link
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) return lastError();
    if (info.st_uid != owner.uid && (isStore || info.st_uid != 0)) return fromErrno(EPERM);
    if (isStore && create && (info.st_mode & 077) != 0 && ::fchmod(next.get(), 0700) != 0) return lastError();
    current = std::move(next);
  }
  store = std::move(current);
  return {};
}

std::string randomSuffix() {
  std::array<unsigned char, 8> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    bytes.fill(static_cast<unsigned char>(::getpid()));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
  }
  return text;
}

}  // namespace

Keychain::Keychain(HomeLookup homeForUser) : homeForUser_(std::move(homeForUser)) {
  if (!homeForUser_) homeForUser_ = [](std::string_view user) { return Paths::homeDirectoryForUser(user); };
}

std::string Keychain::itemName(std::string_view service, std::string_view account) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  const auto encode = [&](std::string_view text) {
    for (unsigned char c : text) {
      name += kDigits[c >> 4];
      name += kDigits[c & 0xf];
    }
  };
  encode(service);
  name += '.';
  encode(account);
  name += ".item";
  return name;
}

namespace {

struct Target {
  std::string home;
  Identity owner{};
};

std::error_code resolve(const Keychain::HomeLookup& homeForUser, std::string_view user, Target& target) {
  const auto ids = Paths::idsForUser(user);
  const auto home = homeForUser(user);
  if (!ids || !home || home->empty()) return fromErrno(ENOENT);
  target.home = *home;
  target.owner = {ids->first, ids->second};
  return {};
}

}  // namespace

std::error_code Keychain::setPassword(std::string_view user, std::string_view service, std::string_view account,
                                      std::string_view secret) const {
  Target target;
  if (auto ec = resolve(homeForUser_, user, target)) return ec;
  Fd store;
  if (auto ec = openStore(target.home, target.owner, true, store)) return ec;

  const std::string name = itemName(service, account);
  std::string temporary;
  Fd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    temporary = ".tmp-" + randomSuffix();
    file = Fd(::openat(store.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return lastError();
  }
  if (!file) return fromErrno(EEXIST);

  const auto fail = [&](int error) {
    ::unlinkat(store.get(), temporary.c_str(), 0);
    return fromErrno(error);
  };
  if (::geteuid() == 0 && target.owner.uid != 0 && ::fchown(file.get(), target.owner.uid, target.owner.gid) != 0) {
    return fail(errno);
  }
  if (::fchmod(file.get(), 0600) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < secret.size()) {
    const ssize_t n = ::write(file.get(), secret.data() + written, secret.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return fail(errno);
  if (::renameat(store.get(), temporary.c_str(), store.get(), name.c_str()) != 0) return fail(errno);
  ::fsync(store.get());
  return {};
}

std::optional<std::string> Keychain::password(std::string_view user, std::string_view service,
                                              std::string_view account, std::error_code* error) const {
  const auto refuse = [&](std::error_code ec) -> std::optional<std::string> {
    if (error != nullptr) *error = ec;
    return std::nullopt;
  };
  Target target;
  if (auto ec = resolve(homeForUser_, user, target)) return refuse(ec);
  Fd store;
  if (auto ec = openStore(target.home, target.owner, false, store)) return refuse(ec);

  const std::string name = itemName(service, account);
  // O_NONBLOCK: a planted FIFO must not hang the reader; regular files ignore it.
  Fd file(::openat(store.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return refuse(lastError());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return refuse(lastError());
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxItemSize) return refuse(fromErrno(EINVAL));
  if (info.st_uid != target.owner.uid) return refuse(fromErrno(EPERM));

  std::string secret;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(lastError());
    if (n == 0) break;
    secret.append(buffer.data(), static_cast<std::size_t>(n));
    if (secret.size() > static_cast<std::size_t>(kMaxItemSize)) return refuse(fromErrno(EINVAL));
  }
  if (error != nullptr) error->clear();
  return secret;
}

std::error_code Keychain::remove(std::string_view user, std::string_view service, std::string_view account) const {
  Target target;
  if (auto ec = resolve(homeForUser_, user, target)) return ec;
  Fd store;
  if (auto ec = openStore(target.home, target.owner, false, store)) return ec;
  if (::unlinkat(store.get(), itemName(service, account).c_str(), 0) != 0) return lastError();
  return {};
}

}  // namespace platform
