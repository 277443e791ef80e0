// Renders the older query form of a web-console request from its description: every value in the query,
// under the console's opaque identifiers instead of plain names. A pure renderer: this program reaches the
// console over HTTPS only and sends no URL it renders. Stateless; safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/VelmorRemoteAccessUrlDataModel.h"

namespace velmor {

class VelmorURLCreator {
 public:
  // Picks an index from 0 to count - 1; the default is uniform at random.
  using Chooser = std::function<int(int count)>;

  static VelmorURLCreator& sharedURLCreator();

  // scheme://server:port/<path word>?<api id>=<one of the API's ids>&<cname id>=<cName>&<st id>=<token>
  // [&<content id>=<content>][&<extra id>=<value>...], values as given (the caller scrambles them).
  std::string getUrlWithUrlData(const VelmorRemoteAccessUrlDataModel& data, const Chooser& choose = {}) const;
  // Appends one identifier of the API (none for an API outside the six).
  void setApiIdentifierForApi(std::string& url, std::string_view apiName, const Chooser& choose = {}) const;
  // The five identifiers of the API; empty for another name.
  std::vector<std::string> getApiIdentifierSetForApiName(std::string_view apiName) const;
  // Appends "&<identifier>=<value>" for each extra parameter, in key order.
  void updateUrlWithExtraData(std::string& url, const VelmorRemoteAccessUrlDataModel& data) const;
  // The URL with every opaque identifier replaced by the plain name it stands for.
  std::string getRawURLFromUrl(std::string_view url) const;

 private:
  VelmorURLCreator() = default;
};

}  // namespace velmor
