/*
 * Works off a queue of paths with one request at a time: startDelete fills the queue,
 * sendNextBatch sends what fits into a body, and the reply handler removes those paths, then sends
 * the next batch or ends the job. The optional around the queue doubles as the job flag; end()
 * clears it before telling the delegate, so a startDelete from that callback is accepted. A
 * refused or unconfirmed path does not stop later batches but turns the final result into a
 * failure.
 */
#include "app/remote/RSyncDeleteController.h"

#include <algorithm>

#include "app/remote/OlderAccountScripts.h"
#include "common/apphelpers/ScriptController.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

namespace {

// Drops one slash at most, to match the confirmed names, which lose theirs in the reply handler.
std::string withoutLeadingSlash(std::string_view path) {
  return std::string(!path.empty() && path.front() == '/' ? path.substr(1) : path);
}

}  // namespace

std::shared_ptr<RSyncDeleteController> RSyncDeleteController::create() {
  return std::shared_ptr<RSyncDeleteController>(new RSyncDeleteController());
}

// The connection stops with its member; nothing is told after it.
RSyncDeleteController::~RSyncDeleteController() = default;

bool RSyncDeleteController::isRefused(const std::string& path) {
  if (path.find(';') != std::string::npos) return true;
  for (const char* name : {"", ".", "..", "./", "././", "./."})
    if (path == name) return true;
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  std::size_t start = 0;
  // Compares whole components: "a/../b" is refused at its second one, while "..b" passes. At the
  // last component end is the path's size, so start moves past it and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

void RSyncDeleteController::startDelete(const std::vector<std::string>& paths) {
  if (pending_) return;
  pending_.emplace(paths.begin(), paths.end());
  errorFlag_ = false;
  anyFailed_ = false;
  sendNextBatch();
}

void RSyncDeleteController::addItemToDeleteSet(const std::string& path) {
  // Without a running job the path is dropped, not kept for the next one.
  if (pending_) pending_->push_back(path);
}

std::optional<std::vector<std::string>> RSyncDeleteController::DeleteSet() const {
  if (!pending_) return std::nullopt;
  return std::vector<std::string>(pending_->begin(), pending_->end());
}

void RSyncDeleteController::sendNextBatch() {
  // Asked again before each batch, so a job can also fail here after earlier batches were deleted.
  if (!OlderAccountScripts::proxyGatePasses(kProxyFailure)) {
    // Posted rather than called, so startDelete returns before the delegate hears of the failure.
    // The weak pointer lets the controller go away in the meantime.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->end(kProxyFailure);
    });
    return;
  }
  const User& user = User::sharedUser();
  const OlderAccountScripts::Fields account{{"user", user.loggedUserName()}, {"password", user.loggedPassword()}};
  OlderAccountScripts::Fields fields = account;
  sent_.clear();
  // Refused paths leave the job at once; a path that fits no body of its own as well.
  const std::size_t batch = pending_->size() <= kMostPathsPerBody ? pending_->size() : kPathsOfALongBatch;
  // Up to 25 paths are taken together, a longer queue 24 at a time: 25 go as one batch, 30 as 24
  // and then 6, if the bodies stay under the limit.
  std::vector<std::string> candidates(pending_->begin(), pending_->begin() + static_cast<long>(batch));
  std::deque<std::string> later(pending_->begin() + static_cast<long>(batch), pending_->end());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    if (isRefused(path)) {
      anyFailed_ = true;
      continue;
    }
    // The path is added to a copy and the encoded body measured, so fields stays as it was when
    // the path does not fit.
    auto tried = fields;
    // Numbered by the paths accepted so far, which leaves no gaps: if the second of three is
    // refused, the third goes out as "path2".
    tried.emplace_back("path" + std::to_string(sent_.size() + 1), OlderAccountScripts::encodedPath(path, true));
    if (ScriptController::formBody(tried).size() >= kBodyLimit) {
      if (sent_.empty()) {
        anyFailed_ = true;  // too long even alone
        continue;
      }
      // The rest waits for the next body.
      later.insert(later.begin(), candidates.begin() + static_cast<long>(i), candidates.end());
      break;
    }
    fields = std::move(tried);
    sent_.push_back(path);
  }
  // Sent paths stay at the front of the queue until their reply, so DeleteSet still names them;
  // refused ones drop out here.
  pending_->assign(sent_.begin(), sent_.end());
  pending_->insert(pending_->end(), later.begin(), later.end());
  // When all candidates were refused, the rest is tried at once; the queue is shorter each time,
  // so this ends. An empty job finishes here as a success, without deleteDidStart.
  if (sent_.empty()) {
    if (!pending_->empty()) return sendNextBatch();
    return end(anyFailed_ ? std::optional<std::string>(kDeleteFailed) : std::nullopt);
  }
  const auto owner = delegate_.lock();
  const std::string script = owner && owner->isW2Account() ? "delete_mac_long_1206.cgi?" : "delete_mac_1206.cgi?";
  auto request = OlderAccountScripts::formRequest("https://" + OlderAccountScripts::scriptHost(false) + "/cgi-bin/" +
                                                      script,
                                                  fields, "application/x-www-form-urlencoded");
  request.setHeader("Cache-Control", "no-cache");
  connection_ = OlderAccountScripts::connection(std::move(request));
  connection_->setDelegate(weak_from_this());
  isRunning_ = true;
  connection_->startLoading();
  if (owner) owner->deleteDidStart(*this);
}

void RSyncDeleteController::connectionDidReceivedData(const std::string& data, ScriptURLConnection&) {
  // A reply that comes after the job has ended is ignored.
  if (!pending_) return;
  const std::string separator = "/" + User::sharedUser().loggedUserName();
  std::vector<std::map<std::string, std::string>> items;
  std::vector<std::string> confirmed;
  std::size_t start = 0;
  while (start <= data.size()) {
    const std::size_t end = std::min(data.find('\n', start), data.size());
    const std::string line = data.substr(start, end - start);
    start = end + 1;
    // For the user "u1", the line "unlink /home/u1/docs/a.txt" splits into "unlink /home" and
    // "/docs/a.txt", and "docs/a.txt" counts as confirmed.
    const std::size_t at = line.find(separator);
    if (at == std::string::npos) {
      if (line == "Invalid path.") {
        errorFlag_ = true;
        OlderAccountScripts::trace("Delete operation failed with error: Invalid path.");
      }
      continue;
    }
    // The item is everything after the account's folder: a path that holds the account's name as a folder
    // of its own (a home named after the account) is kept whole.
    const std::string first = line.substr(0, at);
    const std::string second = line.substr(at + separator.size());
    if (second.empty()) continue;
    confirmed.push_back(second.substr(1));
    if (first.rfind("unlink", 0) == 0) items.push_back({{"FilePath", second}, {"FileType", "File"}});
    else if (first.rfind("rmdir", 0) == 0) items.push_back({{"FilePath", second}, {"FileType", "Folder"}});
  }
  // Every path of this body leaves the job: confirmed, or failed when the reply does not name it.
  for (const auto& path : sent_) {
    if (std::find(confirmed.begin(), confirmed.end(), withoutLeadingSlash(path)) == confirmed.end()) anyFailed_ = true;
    // Looked up by value and erased once per sent path, so paths added while the request was out
    // stay queued.
    const auto it = std::find(pending_->begin(), pending_->end(), path);
    if (it != pending_->end()) pending_->erase(it);
  }
  sent_.clear();
  if (const auto owner = delegate_.lock()) owner->deleteDidReceiveData(items);
  // The delegate has just run and may have added paths, so the queue is looked at afresh.
  if (!pending_) return;
  // An "Invalid path." reply ends the whole job, and the batches still waiting are dropped.
  if (errorFlag_) return end(kDeleteFailed);
  if (!pending_->empty()) return sendNextBatch();
  end(anyFailed_ ? std::optional<std::string>(kDeleteFailed) : std::nullopt);
}

void RSyncDeleteController::connectionFailedWithError(const HttpError& error, ScriptURLConnection&) {
  OlderAccountScripts::trace(error.description);
  // There is no retry: the paths of this body and all those still queued are given up.
  end(error.description);
}

void RSyncDeleteController::end(const std::optional<std::string>& failure) {
  pending_.reset();
  sent_.clear();
  isRunning_ = false;
  const auto owner = delegate_.lock();
  if (!owner) return;
  if (failure)
    owner->deleteDidFailWithError(*failure, *this);
  else
    owner->deleteDidFinishSuccessfully(*this);
}

}  // namespace velmor::app
