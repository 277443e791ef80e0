/*
 * Posts one folder request to the storage service, parses the XML reply into entry records and
 * tells the delegate how it ended. startListing() sends the request; the connection later calls
 * back on the main queue, where a parser local to that callback reports to this object through
 * takeEntry(), takeListingOutput(), parsedData() and parseError(). Entries wait in pending_ until
 * their list ends, so an error midway adds none of them to the file list. Success, failure and
 * refusal all go through end(), where ended_ lets just the first of them report.
 */
#include "common/apphelpers/ZTSRESTListingController.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <utility>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityListings.h"
#include "common/apphelpers/ScriptController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/User.h"
#include "common/http/DomainResponseHandler.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {
namespace detail_restlisting {

constexpr std::string_view kDatePattern = "yyyy/MM/dd HH:mm:ss";

void daemonTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

// One listed item's record, made from its attributes in any order: each field the record names from the
// item's attribute of that name (the first, if one repeats), the others left out; a field the item lacks is
// empty (a file's type "F").
class ItemRecord {
 public:
  using Field = RemoteEntryRecord::Field;
  // Keeps a view, not a copy: the root text must outlive this object.
  explicit ItemRecord(std::string_view root) : root_(root) {}

  void take(std::string_view attribute, std::string_view value) {
    const auto field = fieldFor(attribute);
    if (!field || record_.has(*field)) return;
    std::string& text = record_[*field];
    if (*field == Field::FileName) {
      text.reserve(root_.size() + 1 + value.size());
      // Root "docs" and value "a.txt" give "docs/a.txt"; an item without a name gives "docs/".
      text.append(root_).append("/").append(value);
    } else if (*field == Field::FileType) {
      // Just the exact text "0" marks a folder; "1", "00" and an empty value all give "F".
      text = value == "0" ? "D" : "F";
    } else {
      text = value;
      if (*field == Field::FileModificationDate) DKUtility::toLocalListingDate(text, kDatePattern);
    }
  }

  RemoteEntryRecord finished() {
    // Gaps are filled by passing an empty value through take(), so they follow the same rules as
    // real attributes.
    for (const Field field : {Field::FileModificationDate, Field::FileName, Field::FileSize, Field::FileType,
                              Field::ThumbnailStatus, Field::VersionInfo})
      if (!record_.has(field)) take(attributeOf(field), "");
    // Moves the record out, so this object is spent after one call.
    return std::move(record_);
  }

 private:
  static constexpr std::pair<std::string_view, Field> kAttributes[] = {
      {"lmd", Field::FileModificationDate}, {"resname", Field::FileName},         {"size", Field::FileSize},
      {"restype", Field::FileType},         {"thumb", Field::ThumbnailStatus}, {"ver", Field::VersionInfo}};
  static std::optional<Field> fieldFor(std::string_view attribute) {
    for (const auto& [name, field] : kAttributes)
      if (name == attribute) return field;
    return std::nullopt;
  }
  static std::string_view attributeOf(Field field) {
    for (const auto& [name, named] : kAttributes)
      if (named == field) return name;
    // Not reached from finished(), whose six fields all have a row in the table.
    return {};
  }

  std::string_view root_;
  RemoteEntryRecord record_;
};

}  // namespace detail_restlisting

std::shared_ptr<ZTSRESTListingController> ZTSRESTListingController::create() {
  return std::shared_ptr<ZTSRESTListingController>(new ZTSRESTListingController());
}

std::string ZTSRESTListingController::localDateFromPacific(std::string_view text) {
  auto date = DKUtility::localListingDate(text, detail_restlisting::kDatePattern);
  return date ? std::move(*date) : std::string(text);
}

RemoteEntryRecord ZTSRESTListingController::recordForItem(std::string_view root, const Attributes& item) {
  detail_restlisting::ItemRecord record(root);
  for (const auto& [name, value] : item) record.take(name, value);
  return record.finished();
}

RemoteEntryRecord ZTSRESTListingController::recordForEntry(std::string_view root, const DunmeerEventsXMLEntry& entry) {
  detail_restlisting::ItemRecord record(root);
  entry.forEach([&record](std::string_view name, std::string_view value) { record.take(name, value); });
  return record.finished();
}

// A dedup listing uses the account's server address. Others get ip:port when a port is set, the ip
// going through getWebSvrIP() first in a private cloud, and fall back to the server address when
// there is no port.
std::string ZTSRESTListingController::host() const {
  const User& user = User::sharedUser();
  if (isDedup_) return user.webServerAddress();
  const auto port = DKUtility::getZTSWebSrvPort();
  if (!port) return user.webServerAddress();
  const std::string ip = DKUtility::isPrivateCloud() ? DKUtility::getWebSvrIP(user.webServerIP()) : user.webServerIP();
  return ip + ":" + *port;
}

void ZTSRESTListingController::startListing() {
  isRunning_ = true;
  ended_ = false;
  // The main-queue blocks hold this pointer, so the controller stays alive until they have run,
  // even if its owner lets go.
  auto self = shared_from_this();
  auto onMain = [self](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
  if (!DomainResponseHandler::isValidResponse()) {
    // The refusal is queued, not reported from inside startListing(); a cancel that comes before
    // the block runs silences it, because end() then finds ended_ set.
    detail_restlisting::daemonTrace(kProxyFailure);
    // The view waits for an end: the refusal is one.
    onMain([self] {
      const std::string failure = kProxyFailure;
      self->end(&failure);
    });
    return;
  }
  const User& user = User::sharedUser();
  std::string name = user.userName();
  // The unsigned char parameter matters: tolower() is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  ScriptController::Fields fields = {{"uid", name}, {"pwd", user.password()}};
  std::string script = "/sc/zts/browseFolder";
  // The snapshot flag counts just within a dedup listing; without isDedup_ it changes neither the
  // script nor the fields.
  if (isDedup_) {
    fields.emplace_back("pvtkey", user.privateKey());
    if (isSnapshot_) {
      script = "/sc/zts/snapshot";
      fields.emplace_back("start_date", "0");
      fields.emplace_back("end_date", snapshotEndDate_);
    }
    fields.emplace_back("device_id", deviceId_);
  }
  // The slash is added here: root "docs/2020" is sent as "/docs/2020", and an empty root as "/",
  // the top folder.
  fields.emplace_back("p", "/" + mRootPath_);

  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host() + script;
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("Cache-Control", "no-cache");
  request.body = ScriptController::formBody(fields);
  request.maxReplyBytes = HttpRequest::kMaxListingReplyBytes;
  mConnection_ = ScriptURLConnection::initWithUrlRequest(std::move(request));
  mConnection_->setOutPutFormat("XMLFORMAT");
  mConnection_->setDelegate(weak_from_this());
  mConnection_->setCallbackExecutor(onMain);
  mConnection_->startLoading();
  // Callbacks are queued on the main queue, so with this method running on the main thread the
  // delegate hears of the start before any end.
  if (const auto delegate = delegate_.lock()) delegate->fileListingDidStart(*this);
}

// Setting ended_ is what silences the listing: a callback or block already queued still runs, but
// returns at its first check. The delegate is not told.
void ZTSRESTListingController::cancelListing() {
  if (mConnection_) mConnection_->stopLoading();
  mConnection_.reset();
  isRunning_ = false;
  ended_ = true;
}

// A null failure means the list was read to its end. That is still reported as a failure if
// parsedData() saw the cancelled-account message; an explicit failure text takes precedence over
// that flag.
void ZTSRESTListingController::end(const std::string* failure) {
  if (ended_) return;
  // State is settled before the delegate is called, so the delegate sees isRunning() false and a
  // nested call to end() returns at once.
  ended_ = true;
  isRunning_ = false;
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  if (failure) {
    delegate->fileListingDidFailWithError(*failure, *this);
  } else if (isAccountCancelledError_) {
    delegate->fileListingDidFailWithError(kCancelledAccount, *this);
  } else {
    delegate->fileListingDidFinishSuccessfully(*this);
  }
}

void ZTSRESTListingController::connectionDidReceivedData(const std::string& data, ScriptURLConnection&) {
  if (ended_) return;
  DunmeerEventsXMLParser parser;
  parser.setHandsOverEntries(true);  // the parser is this reply's alone
  parser.setDelegate(std::weak_ptr<DunmeerEventsXMLParserDelegate>(shared_from_this()));
  parser.parseXMLFile(data);
  pending_.clear();  // entries of a reply that never ended its list
  mConnection_.reset();
  // A reply without a `tree` listed nothing and said nothing: still an end.
  if (!ended_) {
    // Reached when parsing returned without any callback having called end(), for example after a
    // reply that held just a status message.
    const std::string failure = "the reply holds no listing";
    end(&failure);
  }
}

void ZTSRESTListingController::connectionFailedWithError(const HttpError& error, ScriptURLConnection&) {
  if (ended_) return;
  detail_restlisting::daemonTrace("Connection : error " + error.description + " ");
  mConnection_.reset();
  end(&error.description);
}

// Notes the cancelled account but ends nothing: end() reads the flag when the list closes. Both
// parts are needed, a message of exactly "ERROR" and a description containing the phrase.
void ZTSRESTListingController::parsedData(const Attributes& data) {
  const auto message = data.find("message");
  const auto desc = data.find("desc");
  if (message != data.end() && message->second == "ERROR" && desc != data.end() &&
      desc->second.find(kCancelledAccount) != std::string::npos)
    isAccountCancelledError_ = true;
}

void ZTSRESTListingController::parsedListingOutput(const std::vector<Attributes>& items) {
  if (ended_) return;
  mFileList_.reserve(mFileList_.size() + items.size());
  for (const Attributes& item : items) mFileList_.push_back(recordForItem(mRootPath_, item));
  end(nullptr);
}

// Entries go to pending_, not to mFileList_, because an error may still follow;
// takeListingOutput() moves them over once the list is complete.
bool ZTSRESTListingController::takeEntry(const DunmeerEventsXMLEntry& entry) {
  if (!ended_) pending_.push_back(recordForEntry(mRootPath_, entry));
  return true;
}

// Joins both sources: entries already taken by takeEntry() go first, then any items handed over
// here. With 3 pending and 2 items the file list grows by 5.
void ZTSRESTListingController::takeListingOutput(std::vector<Attributes>& items) {
  if (ended_) return;
  mFileList_.reserve(mFileList_.size() + pending_.size() + items.size());
  std::move(pending_.begin(), pending_.end(), std::back_inserter(mFileList_));
  pending_.clear();
  for (const Attributes& item : items) mFileList_.push_back(recordForItem(mRootPath_, item));
  end(nullptr);
}

void ZTSRESTListingController::parseError(const std::string& error, std::string_view) {
  // What came before the error is no listing: nothing partial is reported as success, nor kept.
  pending_.clear();
  // Sets ended_, so list output arriving after the error is ignored.
  end(&error);
}

}  // namespace velmor::app
