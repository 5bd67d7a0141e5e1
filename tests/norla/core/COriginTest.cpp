#include "norla/core/COrigin.h"

#include <gtest/gtest.h>

namespace {

using norla::COrigin;

std::string originOf(const char* url)
{
    const auto origin = COrigin::of(url);
    return origin ? origin->toString().toUTF8() : "none";
}

TEST(COriginTest, hasTheDefaultPortOfItsScheme)
{
    EXPECT_EQ(COrigin::of("http://host/"), COrigin::of("http://host:80/path"));
    EXPECT_EQ(COrigin::of("https://host/"), COrigin::of("https://host:443/path"));
    EXPECT_NE(COrigin::of("http://host:443/"), COrigin::of("https://host:443/"));
}

TEST(COriginTest, isThatOfNoOtherPort)
{
    EXPECT_NE(COrigin::of("http://host:8080/"), COrigin::of("http://host/"));
}

TEST(COriginTest, isThatOfNoOtherHost)
{
    EXPECT_NE(COrigin::of("http://host.example/"), COrigin::of("http://example/"));
}

TEST(COriginTest, mindsNoLetterCase)
{
    EXPECT_EQ(COrigin::of("HTTP://HOST/"), COrigin::of("http://host/"));
}

TEST(COriginTest, isTheHostBehindTheLogin)
{
    EXPECT_EQ(originOf("http://first.example:80@other.example/@x"), "http://other.example");
    EXPECT_EQ(COrigin::of("http://user:password@host/"), COrigin::of("http://host/"));
}

TEST(COriginTest, showsSchemeHostAndUnusualPorts)
{
    EXPECT_EQ(originOf("https://user:password@host/path?query#fragment"), "https://host");
    EXPECT_EQ(originOf("https://host:8443/"), "https://host:8443");
    EXPECT_EQ(originOf("http://host:80/"), "http://host");
    EXPECT_EQ(originOf("http://[::1]:81/"), "http://[::1]:81");
}

TEST(COriginTest, isThereForSchemesThatLibcurlDoesNotKnow)
{
    EXPECT_EQ(originOf("unknown://host:1/"), "unknown://host:1");
}

TEST(COriginTest, isNoneOfWhatIsNoURL)
{
    EXPECT_EQ(originOf("host/path"), "none");
    EXPECT_EQ(originOf("/path"), "none");
    EXPECT_EQ(originOf(""), "none");
    EXPECT_EQ(originOf("http://ho st/"), "none");
    EXPECT_EQ(originOf("file:///path"), "none");
}

} // namespace
