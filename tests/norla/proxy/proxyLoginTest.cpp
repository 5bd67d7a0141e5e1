#include "norla/proxy/proxyLogin.h"

#include <gtest/gtest.h>

namespace {

using norla::proxyLoginOf;
using norla::withoutProxyLogins;

TEST(ProxyLoginTest, standsBeforeTheHost)
{
    EXPECT_EQ(proxyLoginOf("http://user:password@host:1"), "user:password@");
    EXPECT_EQ(proxyLoginOf("user:password@host:1"), "user:password@");
}

TEST(ProxyLoginTest, isEmptyWhereThereIsNone)
{
    EXPECT_EQ(proxyLoginOf("http://host:1"), "");
    EXPECT_EQ(proxyLoginOf("host"), "");
}

TEST(ProxyLoginTest, goesOnToTheLastSignOfItsEnd)
{
    EXPECT_EQ(proxyLoginOf("http://user:pass@word@host:1"), "user:pass@word@");
}

TEST(ProxyLoginTest, mayBeginWhatHasNoScheme)
{
    EXPECT_EQ(proxyLoginOf("user:pass://word@host"), "user:pass://word@");
}

TEST(ProxyLoginTest, isHiddenInAMessage)
{
    EXPECT_EQ(
        withoutProxyLogins("No 'http://user:password@host' here", {"user:password@"}), "No 'http://***@host' here");
}

TEST(ProxyLoginTest, leavesAMessageWithoutItAsItIs)
{
    EXPECT_EQ(withoutProxyLogins("Timeout was reached", {"user:password@"}), "Timeout was reached");
}

TEST(ProxyLoginTest, hidesNothingWhenItIsEmpty)
{
    EXPECT_EQ(withoutProxyLogins("Timeout was reached", {kx::String()}), "Timeout was reached");
}

TEST(ProxyLoginTest, isKnownByItsFirst16Characters)
{
    EXPECT_EQ(withoutProxyLogins("cut: 0123456789abcdef", {"0123456789abcdefgh@"}), "cut: ***@");
    EXPECT_EQ(withoutProxyLogins("cut: 0123456789abcde", {"0123456789abcdefgh@"}), "cut: 0123456789abcde");
}

TEST(ProxyLoginTest, isHiddenWholeWhereAShorterOneBeginsAlike)
{
    EXPECT_EQ(withoutProxyLogins("0123456789abcdef-longer@host", {"0123456789abcdef@", "0123456789abcdef-longer@"}),
        "***@host");
}

TEST(ProxyLoginTest, ofTheEnvironmentIsHiddenInComplaintsAboutTheProxy)
{
    EXPECT_EQ(withoutProxyLogins("Unsupported proxy scheme for 'htp://user:password@host'", {}),
        "Unsupported proxy scheme for 'htp://***@host'");
    EXPECT_EQ(withoutProxyLogins("Unsupported proxy syntax in 'user:password@host': Bad", {}),
        "Unsupported proxy syntax in '***@host': Bad");
}

TEST(ProxyLoginTest, ofTheEnvironmentIsHiddenWhereItIsCutOff)
{
    EXPECT_EQ(withoutProxyLogins("Unsupported proxy scheme for 'htp://user:passw", {}),
        "Unsupported proxy scheme for 'htp://***@");
}

TEST(ProxyLoginTest, ofTheEnvironmentMayBeMissing)
{
    EXPECT_EQ(withoutProxyLogins("Unsupported proxy scheme for 'htp://host'", {}),
        "Unsupported proxy scheme for 'htp://host'");
    EXPECT_EQ(withoutProxyLogins("Unsupported proxy syntax", {}), "Unsupported proxy syntax");
}

// Of another host, for instance.
TEST(ProxyLoginTest, ofTheEnvironmentIsNotASignBeforeTheProxy)
{
    EXPECT_EQ(withoutProxyLogins("a@b: Unsupported proxy scheme for 'htp://host'", {}),
        "a@b: Unsupported proxy scheme for 'htp://host'");
}

} // namespace
