#include "daemon/scheduler/BasicRegex.h"

namespace velmor::daemon {

void BasicRegex::SetRegex(std::string pattern) {
  tokens_.clear();
  size_t i = (!pattern.empty() && pattern[0] == '*') ? 1 : 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') continue;
    if (c == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      if (tokens_.empty() || tokens_.back() != kAny) tokens_.push_back(kAny);
      ++i;
      continue;
    }
    tokens_.push_back(static_cast<unsigned char>(c));
  }
}

bool BasicRegex::MatchesIndexFileRef(const FileRef& path, int fromIndex) const {
  const std::string_view text = path.CString();
  if (fromIndex < 0 || static_cast<size_t>(fromIndex) > text.size()) return false;
  const auto subjectAt = [&](size_t s) {
    unsigned char c = static_cast<unsigned char>(text[s]);
    if (!exact_ && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    return static_cast<int>(c);
  };
  // Linear backtracking over the last ".*" seen: enough, since ".*" is the only wildcard.
  size_t s = static_cast<size_t>(fromIndex);
  size_t t = 0;
  size_t starToken = std::string::npos;
  size_t starSubject = 0;
  while (s < text.size()) {
    if (t < tokens_.size() && tokens_[t] == kAny) {
      starToken = t++;
      starSubject = s;
    } else if (t < tokens_.size() && tokens_[t] == subjectAt(s)) {
      ++t;
      ++s;
    } else if (starToken != std::string::npos) {
      t = starToken + 1;
      s = ++starSubject;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t] == kAny) ++t;
  return t == tokens_.size();
}

bool BasicRegex::MatchList(const std::vector<std::unique_ptr<BasicRegex>>& list, const FileRef& path,
                           int fromIndex) {
  for (const auto& matcher : list) {
    if (matcher->MatchesIndexFileRef(path, fromIndex)) return true;
  }
  return false;
}

}  // namespace velmor::daemon
