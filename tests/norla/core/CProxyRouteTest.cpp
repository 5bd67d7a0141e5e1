#include "norla/core/CProxyRoute.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

/// Without what the environment says of proxies, but for what a test sets.
class CProxyRouteTest : public testing::Test {
protected:
    CProxyRouteTest() { forgetEnvironment(); }
    ~CProxyRouteTest() override { forgetEnvironment(); }

    static void forgetEnvironment()
    {
        for (const char* const name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
    }

    std::string find(long remotePort, const std::string& url = "http://host:80/") const
    {
        return m_route.find(url, remotePort).toUTF8();
    }

    std::string findOf(const std::string& proxy, long remotePort)
    {
        m_route.noticeText(CURLOPT_PROXY, proxy);
        return find(remotePort);
    }

    norla::CProxyRoute m_route;
};

TEST_F(CProxyRouteTest, isWhereTheConnectionLeads)
{
    EXPECT_EQ(findOf("proxy:8080", 8080), "proxy:8080");
    EXPECT_EQ(find(8081), "") << "a host without a proxy";
}

TEST_F(CProxyRouteTest, readsWhatLibcurlReads)
{
    EXPECT_EQ(findOf("socks5h://user:secret@proxy:99", 99), "proxy:99");
    EXPECT_EQ(findOf("user:secret@proxy:99", 99), "proxy:99");
    EXPECT_EQ(findOf("[::1]:99", 99), "[::1]:99");
    EXPECT_EQ(findOf("http://proxy:99/", 99), "proxy:99");
    EXPECT_EQ(findOf("http://", 99), "");
}

TEST_F(CProxyRouteTest, hasLibcurlsUsualPorts)
{
    EXPECT_EQ(findOf("http://proxy", 1080), "proxy:1080");
    EXPECT_EQ(findOf("https://proxy", 443), "proxy:443");
    m_route.noticeNumber(CURLOPT_PROXYPORT, 3128);
    EXPECT_EQ(findOf("proxy", 3128), "proxy:3128");
    EXPECT_EQ(findOf("proxy:8080", 8080), "proxy:8080");
}

TEST_F(CProxyRouteTest, isTheFirstOfTwo)
{
    m_route.noticeText(CURLOPT_PRE_PROXY, "socks5://first:1");
    EXPECT_EQ(findOf("second:2", 1), "first:1");
}

TEST_F(CProxyRouteTest, isThatOfTheEnvironment)
{
    setenv("http_proxy", "a:1", 1);
    setenv("HTTPS_PROXY", "b:2", 1);
    setenv("all_proxy", "c:3", 1);
    EXPECT_EQ(find(1), "a:1");
    EXPECT_EQ(find(2, "https://host/"), "b:2");
    EXPECT_EQ(find(3, "ftp://host/"), "c:3");
}

TEST_F(CProxyRouteTest, isNoneOfAWebServersRequest)
{
    setenv("HTTP_PROXY", "a:1", 1);
    EXPECT_EQ(find(1), "");
}

TEST_F(CProxyRouteTest, isNoneWhenNoneIsSet)
{
    setenv("http_proxy", "a:1", 1);
    EXPECT_EQ(findOf("", 1), "");
}

TEST_F(CProxyRouteTest, isCertainWithoutAConnectionWhenNoHostIsExempt)
{
    EXPECT_EQ(findOf("proxy:8080", 0), "proxy:8080");
    m_route.noticeText(CURLOPT_NOPROXY, "host");
    EXPECT_EQ(find(0), "");
    m_route.noticeText(CURLOPT_NOPROXY, "");
    setenv("NO_PROXY", "host", 1);
    EXPECT_EQ(find(0), "");
    setenv("no_proxy", "host", 1);
    unsetenv("NO_PROXY");
    EXPECT_EQ(find(0), "");
}

TEST_F(CProxyRouteTest, isNotCertainWhenTheServerHasTheSamePort)
{
    EXPECT_EQ(findOf("proxy:80", 80), "proxy:80");
    m_route.noticeText(CURLOPT_NOPROXY, "host");
    EXPECT_EQ(find(80), "");
    EXPECT_EQ(find(80, "http://host/"), "") << "the usual port";
    EXPECT_EQ(find(80, "http://host:81/"), "proxy:80");
}

TEST_F(CProxyRouteTest, isForgottenWithTheOptions)
{
    m_route.noticeText(CURLOPT_PROXY, "proxy:8080");
    m_route.forgetOptions();
    EXPECT_EQ(find(8080), "");
}

} // namespace
