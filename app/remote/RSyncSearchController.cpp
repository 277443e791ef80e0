#include "app/remote/RSyncSearchController.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityListings.h"
#include "common/apphelpers/DKUtilityProcesses.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/DataHandler.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool endsWithSlash(const std::string& text) { return !text.empty() && text.back() == '/'; }

// The key's plain pieces between its wildcards, each of which a matching path holds; none when a piece could
// read differently inside a listing line (a character the line escapes, or one outside ASCII, whose case
// folding the match does by itself).
std::vector<std::string> plainPieces(const std::string& key) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80 || std::string_view("&<>\"'").find(c) != std::string_view::npos) return {};
    if (c == '*' || c == '?') {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A lower-case ASCII piece looked for in either case. Where SSE2 is at hand, sixteen places are tried at
// once on the piece's first and last characters with the case bit set (a superset of the caseless
// matches), and only those places are compared in full.
class CaselessPiece {
 public:
  explicit CaselessPiece(std::string lowerPiece) : piece_(std::move(lowerPiece)) {}

  bool isIn(std::string_view line) const {
    const std::size_t n = piece_.size();
    if (n == 0) return true;
    if (n > line.size()) return false;
    const std::size_t lastStart = line.size() - n;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(static_cast<char>(piece_.front() | 0x20));
    const __m128i last = _mm_set1_epi8(static_cast<char>(piece_.back() | 0x20));
    for (; at + 15 <= lastStart; at += 16) {
      const __m128i starts =
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at)), caseBit);
      const __m128i ends =
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at + n - 1)), caseBit);
      auto candidates = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
      for (; candidates != 0; candidates &= candidates - 1)
        if (matchesAt(line, at + static_cast<std::size_t>(__builtin_ctz(candidates)))) return true;
    }
#endif
    for (; at <= lastStart; ++at)
      if (matchesAt(line, at)) return true;
    return false;
  }

 private:
  bool matchesAt(std::string_view line, std::size_t at) const {
    for (std::size_t i = 0; i < piece_.size(); ++i)
      if (asciiLower(line[at + i]) != piece_[i]) return false;
    return true;
  }

  std::string piece_;
};

// A line whose parsed path may hold a piece its raw text lacks: a numeric character reference, or a byte
// outside ASCII (case folding may turn it into an ASCII letter).
bool mayReadDifferently(std::string_view line) {
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + 8 <= line.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + at, 8);
    bits |= word;
  }
  for (; at < line.size(); ++at) bits |= static_cast<unsigned char>(line[at]);
  return (bits & 0x8080808080808080ull) != 0 || line.find("&#") != std::string_view::npos;
}

// The fields a hit needs, kept in buffers that outlive each line: a search parses many lines, and a fresh
// record per line would allocate every field anew. A field absent from a line reads as empty.
class HitFields : public DataHandler {
 public:
  struct Field {
    std::string value;
  };
  void ClearData() override {
    for (Field* field : {&path, &size, &modifiedTime, &permissions, &resType}) field->value.clear();
  }
  void Data(std::string_view value, std::string_view forKey) override {
    Field* field = forKey == "fname"      ? &path
                   : forKey == "size"     ? &size
                   : forKey == "mod_time" ? &modifiedTime
                   : forKey == "perm"     ? &permissions
                   : forKey == "restype"  ? &resType
                                          : nullptr;
    if (!field) return;
    field->value.assign(value);
  }
  Field path, size, modifiedTime, permissions, resType;
};

}  // namespace

std::shared_ptr<RSyncSearchController> RSyncSearchController::create() {
  return std::shared_ptr<RSyncSearchController>(new RSyncSearchController());
}

// The runner kills a child that still runs and removes this search's spool folder.
RSyncSearchController::~RSyncSearchController() = default;

std::optional<std::string> RSyncSearchController::runningTunnelPort() {
  // Only the tunnel this process started and holds the port of: a pid file or a setting proves nothing about
  // who listens on a port.
  const auto port = DKUtility::runningStunnelPort();
  if (!port) return std::nullopt;
  return std::to_string(*port);
}

bool RSyncSearchController::isRefusedKey(const std::string& key) {
  if (key.find('/') != std::string::npos || key == "..") return true;
  for (const char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

std::vector<std::string> RSyncSearchController::searchArguments(const std::string& port) const {
  const auto [snapshot, path] = DKUtility::parentFolderAndFilePath(rootPath_);
  std::string folder = snapshot + "/" + path.value_or("");
  // The folder's contents, all of them: an rsync server would read a key after it as a name pattern of the
  // folder's own entries and list nothing below an entry that does not match (a file deeper down that
  // does would never be found, and a key no entry matches fails the run). The key filters the lines.
  if (!endsWithSlash(folder)) folder += '/';
  const std::string module = SSLTunnelConfiguration::moduleThroughTunnel(User::sharedUser().loggedUserName());
  // Every option before "--": the operand begins with the account's name, which may begin with "-".
  return {"-n", "-r", "-v", "-t", "--timeout=90", "--port=" + port, "--progress", "--block-size=30720",
          "--xml-output", "--", module + folder};
}

void RSyncSearchController::startSearch() {
  searchWasCancelled_ = false;
  fileList_.clear();
  if (isRefusedKey(searchKey_)) return fail(kKeyRefused);
  const auto port = tunnelPort_ ? tunnelPort_() : std::nullopt;
  if (!port) return fail(kTunnelRequired);
  runner_ = std::make_unique<VDCommandExcecuter>();
  runner_->setCommandString(executorPath_);
  runner_->setCommandArguments(searchArguments(*port));
  runner_->setEnvironment({{"RSYNC_PASSWORD", User::sharedUser().loggedPassword()}});
  runner_->setDelegate(weak_from_this());
  runner_->setListingPath(platform::Paths::standardize(DKLocalizedString("SearchRefFilePath")));
  isRunning_ = true;
  if (!runner_->performAsynchronousExecutionFor(ExecuterType::search, std::nullopt)) return fail(runner_->startError());
  if (const auto owner = delegate_.lock()) owner->searchDidStart(*this);
}

void RSyncSearchController::cancelSearch() {
  searchWasCancelled_ = true;
  if (runner_ && runner_->isRunning()) runner_->stopProcess();
}

std::vector<SearchHit> RSyncSearchController::hitsOf(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<SearchHit> hits;
  HitFields record;
  const WildcardExpression expression(key);
  // A line that lacks a piece of the key cannot hold a matching path: it is not parsed at all.
  std::vector<CaselessPiece> pieces;
  for (auto& piece : plainPieces(key)) pieces.emplace_back(std::move(piece));
  for (const auto& line : lines) {
    if (!std::all_of(pieces.begin(), pieces.end(), [&line](const CaselessPiece& p) { return p.isIn(line); }) &&
        !mayReadDifferently(line))
      continue;
    if (DKSYNCParser::ParseLineStr(line, record, 9, SyncParserBuild::application) != DKSYNCParser::kParsed) continue;
    const std::string& path = record.path.value;
    if (path.empty() || path == "." || endsWithSlash(path) || record.resType.value == "D" ||
        path.find("backup_restore_logs_do_not_delete") != std::string::npos ||
        path.find("filelist_final.ldb") != std::string::npos)
      continue;
    if (!expression.matches(path)) continue;
    if (record.permissions.value.starts_with('d')) continue;
    // Built in place, in the map's own order.
    SearchHit& hit = hits.emplace_back();
    hit.emplace_hint(hit.end(), "FileModificationDate", record.modifiedTime.value);
    hit.emplace_hint(hit.end(), "FileName", path);
    hit.emplace_hint(hit.end(), "FileSize", trimmed(record.size.value));
  }
  return hits;
}

bool RSyncSearchController::deliver(const std::vector<std::string>& lines) {
  const auto owner = delegate_.lock();
  if (searchWasCancelled_) {
    if (owner) owner->searchDidCancel(*this);
    return false;
  }
  auto hits = hitsOf(lines, searchKey_);
  if (hits.empty()) return true;
  fileList_.insert(fileList_.end(), hits.begin(), hits.end());
  if (owner) owner->searchDidReceiveData(hits, *this);
  return true;
}

void RSyncSearchController::readOutPut(VDCommandExcecuter& runner) {
  UtilityOutput::readSpoolFiles(
      runner.spoolFolder(), [this] { return !searchWasCancelled_; },
      [this](const std::vector<std::string>& lines) { deliver(lines); });
}

void RSyncSearchController::ztsTaskFinished(VDCommandExcecuter& runner) {
  const std::string& error = runner.errorStr();
  if (error.find("vdzts error:") != std::string::npos ||
      DKUtility::isStringContainsKeyStringCaseInsesitive(error, "error:"))
    return fail(error);
  deliver(UtilityOutput::lines(runner.outStr() + "\n" + error));
  isRunning_ = false;
  if (const auto owner = delegate_.lock()) owner->searchDidFinishSuccessfully(*this);
  fileList_.clear();
}

void RSyncSearchController::fail(const std::string& error) {
  isRunning_ = false;
  if (const auto owner = delegate_.lock()) owner->searchDidFailWithError(error, *this);
}

}  // namespace velmor::app
