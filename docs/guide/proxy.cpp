#include "norla/core/CNetRequest.h"
#include "norla/proxy/CProxySettings.h"

// When the program starts, with what the user has entered: "http=proxy:3128; https=http://me:secret@proxy:3128" for
// example, or "proxy:3128" for http, https and ftp; and "localhost, intranet".
void useProxies(const kx::String& proxies, const kx::String& directHosts)
{
    const auto& settings = norla::CProxySettings::getUserSettings();
    settings->clear();
    settings->addDirectConnectHostsFromString(directHosts);
    settings->addProxiesFromString(proxies);
}

// For every request, when everything else is set.
void performAsTheUserWants(norla::CNetRequest& request)
{
    request.setProxyForCurrentURLFromUserSettings();
    request.setOptionString(CURLOPT_NOPROXY, ""); // or else the variable no_proxy counts too
    if (request.getResponseCodeDomain() == "ftp")
        request.setOptionInt(CURLOPT_HTTPPROXYTUNNEL, 1);
    request.perform();
}
