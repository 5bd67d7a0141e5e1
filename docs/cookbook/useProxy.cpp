#include "norla/core/CNetRequest.h"

// Through the proxy alone, such as "socks5h://proxy:1080" or "http://me:secret@proxy:3128", whatever the environment
// says.
void performThroughProxy(norla::CNetRequest& request, const kx::String& proxy)
{
    request.setSafeDefaults();
    request.setProxy(proxy);
    request.setOptionString(CURLOPT_NOPROXY, ""); // or else the hosts of the variable no_proxy are reached directly
    request.perform();
}
