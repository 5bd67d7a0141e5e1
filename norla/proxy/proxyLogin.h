#pragma once

#include "kx/text/String.h"

#include <vector>

namespace norla {

/// "user:password@" of "scheme://user:password@host:port" or of the same without a scheme; empty where there is none.
kx::String proxyLoginOf(const kx::String& proxy);

/// A message of libcurl with "***@" in place of these logins. libcurl quotes the text of a proxy that it cannot make
/// sense of, perhaps cut off: a login is recognised by its first 16 characters.
/// @param logins as proxyLoginOf() gives them; empty ones hide nothing
kx::String withoutProxyLogins(kx::String message, std::vector<kx::String> logins);

} // namespace norla
