#include "norla/core/plainURL.h"

#include <gtest/gtest.h>

namespace {

TEST(PlainURLTest, loginIsLeftOut)
{
    EXPECT_EQ(norla::withoutLogin("http://bob:secret@host:80/a?b#c"), "http://host:80/a?b#c");
    EXPECT_EQ(norla::withoutLogin("ftp://bob@[::1]:21"), "ftp://[::1]:21");
    EXPECT_EQ(norla::withoutLogin("http://host/a"), "http://host/a");
    EXPECT_EQ(norla::withoutLogin(""), "");
}

TEST(PlainURLTest, lastAtSignEndsTheLogin)
{
    EXPECT_EQ(norla::withoutLogin("http://bob:p@ss@host/"), "http://host/");
}

TEST(PlainURLTest, atSignOfThePathStays)
{
    EXPECT_EQ(norla::withoutLogin("http://host/a@b"), "http://host/a@b");
    EXPECT_EQ(norla::withoutLogin("http://host?a@b"), "http://host?a@b");
}

TEST(PlainURLTest, loginGoesHoweverManySlashesThereAre)
{
    EXPECT_EQ(norla::withoutLogin("http:/bob:secret@host/a"), "http:/host/a");
    EXPECT_EQ(norla::withoutLogin("http:///bob:secret@host/a"), "http:///host/a");
    EXPECT_EQ(norla::withoutLogin("http:\\\\bob:secret@host\\a"), "host\\a");
    EXPECT_EQ(norla::withoutLogin("bob:secret@host/a"), "host/a");
}

TEST(PlainURLTest, secretsAreLoginAndQuery)
{
    EXPECT_EQ(norla::withoutSecrets("http://bob:secret@host:80/a@b?c@d#e", true), "http://host:80/a@b");
    EXPECT_EQ(norla::withoutSecrets("host#a", true), "host");
    EXPECT_EQ(norla::withoutSecrets("", true), "");
}

TEST(PlainURLTest, secretsOfAURLThatCannotBeReadEndWithTheLastAtSign)
{
    EXPECT_EQ(norla::withoutSecrets("http://bob:se/cr?et@host name/a?b", false), "http://host name/a");
    EXPECT_EQ(norla::withoutSecrets("mailto:bob:secret@host", false), "host");
    EXPECT_EQ(norla::withoutSecrets("http:// /a#b", false), "http:// /a");
    EXPECT_EQ(norla::withoutSecrets("", false), "");
}

TEST(PlainURLTest, schemeIsInLowerCase)
{
    EXPECT_EQ(norla::schemeOf("HTTPS://host/"), "https");
    EXPECT_EQ(norla::schemeOf("host:80/a"), "");
    EXPECT_EQ(norla::schemeOf("host/http://"), "");
    EXPECT_EQ(norla::schemeOf(""), "");
}

TEST(PlainURLTest, schemeMayHaveDigitsAndThreeSigns)
{
    EXPECT_EQ(norla::schemeOf("az+AZ-09.x://host/"), "az+az-09.x");
    EXPECT_EQ(norla::withoutLogin("a+b-c.d:/bob:secret@host"), "a+b-c.d:/host");
}

TEST(PlainURLTest, schemeHasNoOtherCharacters)
{
    for (const char other : {'`', '{', '@', '[', ',', '*', '_', ' ', '\x7F', '\x80'})
        EXPECT_EQ(norla::schemeOf("a" + std::string(1, other) + "b://host/"), "") << other;
}

TEST(PlainURLTest, hostComesWithItsPort)
{
    EXPECT_EQ(norla::hostOf("http://bob:secret@host:80/a"), "host:80");
    EXPECT_EQ(norla::hostOf("http://[::1]/a"), "[::1]");
    EXPECT_EQ(norla::hostOf("host:80/a"), "host:80");
    EXPECT_EQ(norla::hostOf("http://"), "");
}

TEST(PlainURLTest, pathComesWithoutQueryAndFragment)
{
    EXPECT_EQ(norla::pathOf("http://host/a/b?c#d"), "/a/b");
    EXPECT_EQ(norla::pathOf("http://host/a#d?c"), "/a");
    EXPECT_EQ(norla::pathOf("http://host?c"), "");
    EXPECT_EQ(norla::pathOf("http://host"), "");
}

TEST(PlainURLTest, bytesOfAnyEncodingAreReadable)
{
    EXPECT_EQ(norla::readable("Gr\xC3\xBC\xC3\x9F"), u8"Grüß");
    EXPECT_EQ(norla::readable("Gr\xFC\xDF"), u8"Grüß");
}

} // namespace
