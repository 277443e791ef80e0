#include "app/quota/QuotaState.h"

#include <cmath>
#include <cstdlib>

#include "common/foundation/DKLocalizedString.h"
#include "app/quota/QuotaBarLabels.h"
#include "common/foundation/StringExtensions.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"

namespace velmor::app {
namespace quotastatedetail {

constexpr double kBytesPerMB = 1048576.0;
constexpr const char* kShouldList = "Should perform listing for recalculate";
constexpr const char* kListingDone = "Is listing done for recalculate";

}  // namespace quotastatedetail

QuotaState::QuotaState(Paths paths, std::weak_ptr<QuotaStateHost> host, std::shared_ptr<RecordDatabaseRequests> requests,
                       std::shared_ptr<platform::Clock> clock)
    : paths_(std::move(paths)), host_(std::move(host)), requests_(std::move(requests)), clock_(std::move(clock)) {}

QuotaState::~QuotaState() {
  if (retry_) clock_->cancel(*retry_);
  stopRedrawTimer();
}

void QuotaState::startRedrawTimer() {
  stopRedrawTimer();
  scheduleRedraw();
}

void QuotaState::stopRedrawTimer() {
  if (redraw_) clock_->cancel(*redraw_);
  redraw_.reset();
}

void QuotaState::scheduleRedraw() {
  redraw_ = clock_->callAt(clock_->now() + kRedrawInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
    platform::DispatchQueue::main()->async([this, alive] {
      if (!alive.lock() || !redraw_) return;
      updateQuotaOfRsyncAcc(std::nullopt);
      scheduleRedraw();
    });
  });
}

void QuotaState::updateQuotaAfterBackupUsingLDB() {
  const auto host = host_.lock();
  if (!host) return;
  std::optional<std::string> subaccount;
  if (const auto root = platform::LockedPlist::read(paths_.ldbDetails))
    if (const auto it = root->find("Subaccount Path"); it != root->end() && it->second.isString())
      subaccount = it->second.stringValue();
  const auto bytes = host->recordDatabaseUsedBytes(subaccount);
  if (!bytes || !cachedFigures()) return;
  const Figures figures{getQuotaDetails().totalMB, *bytes / quotastatedetail::kBytesPerMB};
  updateQuotaDetails(figures);
  updateQuotaOfRsyncAcc(figures);
}

void QuotaState::updateQuotaUIWithInfo(const std::optional<Figures>& given) {
  const auto host = host_.lock();
  const Figures figures = given.value_or(getQuotaDetails());
  if (!host || !(figures.totalMB > 0)) return;
  if (!host->isStorageServiceAccount()) return draw(figures);
  using quotastatedetail::kBytesPerMB;
  host->drawUtilityFigures(platform::format("%f", figures.totalMB * kBytesPerMB),
                           platform::format("%f", figures.usedMB * kBytesPerMB));
}

void QuotaState::hideUpgradeButton() {
  if (const auto host = host_.lock()) host->setUpgradeButtonEnabled(false, {});
}

void QuotaState::displayUpgradeButton() {
  if (const auto host = host_.lock())
    host->setUpgradeButtonEnabled(true, DKLocalizedString("Upgrade to a higher storage plan"));
}

QuotaState::Figures QuotaState::getQuotaDetails() const {
  const Figures stored = QuotaCache::read(paths_.quotaCache);
  if (sent_ && stored == *sent_) sent_.reset();
  return sent_.value_or(stored);
}

std::optional<QuotaState::Figures> QuotaState::cachedFigures() const {
  // Figures sent stand for the cache's own, which then holds them.
  if (sent_) return getQuotaDetails();
  if (!QuotaCache::hasFigures(paths_.quotaCache).value_or(false)) return std::nullopt;
  return QuotaCache::read(paths_.quotaCache);
}

void QuotaState::updateQuotaDetails(const Figures& figures) const {
  if (!(figures.totalMB > 0)) return;
  // As the cache keeps them ("%lf"), so the daemon's stored figures are recognised as these.
  const auto kept = [](double mb) { return std::strtod(platform::format("%lf", mb).c_str(), nullptr); };
  sent_ = Figures{kept(figures.totalMB), kept(figures.usedMB > 0 ? figures.usedMB : 0)};
  if (const auto host = host_.lock()) host->storeQuotaFigures(*sent_);
}

void QuotaState::updateQuotaDetailsForRsync(const Figures& figures) const {
  const auto cached = cachedFigures();
  if (cached && cached->usedMB != 0)
    updateQuotaDetails({figures.totalMB, cached->usedMB});
  else
    updateQuotaDetails(figures);
}

int QuotaState::barPercentage(double usedMB, double totalMB) {
  return std::min(QuotaBarLabels::percentage(usedMB, totalMB), 100);
}

std::string QuotaState::usedLabel(const Figures& figures) {
  using quotastatedetail::kBytesPerMB;
  return QuotaBarLabels::usedOf(figures.usedMB * kBytesPerMB, figures.totalMB * kBytesPerMB);
}

void QuotaState::draw(const Figures& figures) {
  const auto host = host_.lock();
  if (!host) return;
  host->setQuotaPercentage(barPercentage(figures.usedMB, figures.totalMB));
  host->setQuotaSpinnerVisible(false);
  host->setQuotaLabel(usedLabel(figures));
}

void QuotaState::updateQuotaOfRsyncAcc(const std::optional<Figures>& figures) {
  const auto host = host_.lock();
  if (isJobInProgress_ || !host) return;
  if (ldbDetailForKey(quotastatedetail::kShouldList).value_or(false) ||
      ldbDetailForKey(quotastatedetail::kListingDone).value_or(false)) {
    host->setLDBDownloadingFromServer(false);
    draw(figures.value_or(getQuotaDetails()));
    return;
  }
  host->setQuotaSpinnerVisible(true);
  host->setLDBDownloadingFromServer(true);
  host->setQuotaLabel(DKLocalizedString("Recalculating Quota..."));
}

void QuotaState::loadQuotaDetails() {
  const auto host = host_.lock();
  const auto cached = cachedFigures();
  if (!cached || (cached->usedMB == 0 && !(host && host->isStorageServiceAccount())))
    recalculateQuota();
  else
    updateQuotaOfRsyncAcc(std::nullopt);
}

void QuotaState::recalculateQuota() {
  if (retry_) {
    clock_->cancel(*retry_);
    retry_.reset();
  }
  isJobInProgress_ = true;
  if (const auto host = host_.lock()) {
    host->setQuotaSpinnerVisible(true);
    host->setQuotaLabel(DKLocalizedString("Calculating Quota..."));
    host->startRsyncQuotaRequest();
  }
  if (requests_) requests_->notifyDaemonWithOpCode("quta", std::nullopt);
}

std::optional<bool> QuotaState::ldbDetailForKey(const std::string& key) const {
  const auto root = platform::LockedPlist::read(paths_.ldbDetails);
  if (!root) return std::nullopt;
  const auto it = root->find(key);
  if (it == root->end() || !it->second.isBool()) return std::nullopt;
  return it->second.boolValue();
}

void QuotaState::setLDBDetail(bool value, const std::string& key) const {
  platform::LockedPlist::update(
      paths_.ldbDetails, [&](platform::PlistDict& root) { root[key] = value; },
      {.mode = 0660, .sharedGroup = true, .createWhenMissing = false});
}

void QuotaState::rsyncQuotaReply(std::string_view text) {
  isJobInProgress_ = false;
  std::string compact;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (!compact.empty()) {
    const std::size_t colon = compact.find(':', start);
    parts.push_back(compact.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const auto host = host_.lock();
  if (parts.size() > 2) return;
  if (parts.size() < 2) {
    if (host) host->setQuotaSpinnerVisible(false);
    return;
  }
  const Figures figures{std::strtod(parts[0].c_str(), nullptr) / 1024.0, std::strtod(parts[1].c_str(), nullptr) / 1024.0};
  updateQuotaDetails(figures);
  draw(figures);
}

void QuotaState::rsyncQuotaFailed() {
  if (const auto host = host_.lock()) host->setQuotaSpinnerVisible(false);
  if (retry_) clock_->cancel(*retry_);
  // The job flag stays set until the retried request answers.
  retry_ = clock_->callAt(clock_->now() + kRetryAfter, [this, alive = std::weak_ptr<bool>(alive_)] {
    platform::DispatchQueue::main()->async([this, alive] {
      if (!alive.lock()) return;
      retry_.reset();
      if (const auto host = host_.lock()) host->startRsyncQuotaRequest();
    });
  });
}

std::optional<std::string> QuotaState::upgradeAddress(const std::string& host, std::string_view path,
                                                      std::string_view token) const {
  const auto owner = host_.lock();
  if (host.empty() || !owner || !owner->isServiceHost(host)) return std::nullopt;
  return "https://" + host + std::string(path) + "?token=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(token);
}

void QuotaState::upgradeTokenReply(std::string_view text) const {
  const auto host = host_.lock();
  if (!host) return;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != "SUCCESS") return;
  std::string token(text.substr(colon + 1));
  if (const std::size_t next = token.find(':'); next != std::string::npos) token.resize(next);
  std::erase_if(token, [](char c) { return c == '\n' || c == '\r'; });
  const bool storage = host->isStorageServiceAccount();
  const auto address = storage ? upgradeAddress(host->accountWebServer(), "/rurodirize/desktop/Auto", token)
                               : upgradeAddress(host->accountWebServiceHost(), "/ridodura/desktop/Auto", token);
  if (address) host->openURL(*address);
}

bool QuotaState::isPeronalUser() const {
  const auto host = host_.lock();
  return host && host->planText() == "Personal";
}

bool QuotaState::isBusinessUser() const {
  const auto host = host_.lock();
  if (!host) return false;
  const std::string plan = host->planText();
  return plan == "Business" || plan == "PAID" || host->accountTypeText() == "true";
}

void QuotaState::displayQuotaExceedMessage() {
  const auto host = host_.lock();
  if (!host || !shouldDisplayQuotaMessageOnce_ || isPeronalUser() || isBusinessUser()) return;
  shouldDisplayQuotaMessageOnce_ = false;
  if (host->showQuotaExceededAlert()) host->upgrade();
}

}  // namespace velmor::app
