#include "common/http/VelmorURLCreator.h"

#include <utility>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor {

namespace protocol = console_protocol;

VelmorURLCreator& VelmorURLCreator::sharedURLCreator() {
  static VelmorURLCreator creator;
  return creator;
}

std::vector<std::string> VelmorURLCreator::getApiIdentifierSetForApiName(std::string_view apiName) const {
  for (const auto& api : protocol::kApiIdentifiers)
    if (api.apiName == apiName) return {api.identifiers.begin(), api.identifiers.end()};
  return {};
}

void VelmorURLCreator::setApiIdentifierForApi(std::string& url, std::string_view apiName,
                                              const Chooser& choose) const {
  const auto identifiers = getApiIdentifierSetForApiName(apiName);
  if (identifiers.empty()) return;
  const int count = static_cast<int>(identifiers.size());
  int index = choose ? choose(count) : DKUtility::randomNumberBetween(0, count - 1);
  if (index < 0 || index >= count) index = 0;
  url += identifiers[static_cast<std::size_t>(index)];
}

void VelmorURLCreator::updateUrlWithExtraData(std::string& url, const VelmorRemoteAccessUrlDataModel& data) const {
  for (const auto& [name, parameter] : data.extraParameters())
    url += "&" + parameter.identifierString + "=" + parameter.value;
}

std::string VelmorURLCreator::getUrlWithUrlData(const VelmorRemoteAccessUrlDataModel& data,
                                                const Chooser& choose) const {
  std::string url = data.protocolString().value_or("") + "://" + data.serverIP().value_or("") + ":" +
                    data.port().value_or("") + "/" + std::string(protocol::kPathWord) + "?" +
                    std::string(protocol::kApiParameter) + "=";
  setApiIdentifierForApi(url, data.apiName().value_or(""), choose);
  url += "&" + std::string(protocol::kCNameParameter) + "=" + data.cName().value_or("");
  url += "&" + std::string(protocol::kServerTimeParameter) + "=" + data.serverTime().value_or("");
  if (const auto content = data.content(); content && !content->empty())
    url += "&" + std::string(protocol::kContentParameter) + "=" + *content;
  updateUrlWithExtraData(url, data);
  return url;
}

std::string VelmorURLCreator::getRawURLFromUrl(std::string_view url) const {
  std::vector<std::pair<std::string_view, std::string_view>> table = {
      {protocol::kApiParameter, "api"},  {protocol::kCNameParameter, "cname"}, {protocol::kServerTimeParameter, "st"},
      {protocol::kContentParameter, "content"}, {protocol::kSeqParameter, "seq"}, {protocol::kConParameter, "con"}, {protocol::kPsParameter, "ps"},
      {protocol::kClParameter, "cl"},    {protocol::kDcParameter, "dc"},       {protocol::kPtvParameter, "ptv"}};
  for (const auto& api : protocol::kApiIdentifiers)
    for (const auto id : api.identifiers) table.emplace_back(id, api.apiName);
  std::string out(url);
  for (const auto& [opaque, plain] : table) {
    for (std::size_t at = out.find(opaque); at != std::string::npos; at = out.find(opaque, at + plain.size()))
      out.replace(at, opaque.size(), plain);
  }
  return out;
}

}  // namespace velmor
