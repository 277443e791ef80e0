// Checks of the way to the internet through the HTTP clients: the service's home page over https, through
// the configured proxy when there is one. Stateless; safe to call from any thread (each call blocks).
#pragma once

namespace velmor::DKUtility {

// With a proxy in the settings, isActiveInternetAvailableProxyCheck; else the home page arrives as ASCII.
bool isActiveInternetAvailable();
// The home page through URLConnection with the proxy's credentials; true when the answer is 200.
bool isActiveInternetAvailableProxyCheck();

}  // namespace velmor::DKUtility
