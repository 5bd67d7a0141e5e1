#include "norla/s3/CS3SignerV2.h"

#include "kx/base/CInvalidArgError.h"
#include "kx/base/P.h"
#include "norla/core/CNetHeaders.h"
#include "norla/core/CNetRequest.h"
#include "norla/s3/CS3Client.h"
#include "tests/support/errorOf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using norla::CS3RequestToSign;
using norla::CS3SignerV2;

/// The key and the bucket of the examples in the service's documentation of this signature.
class CS3SignerV2Test : public testing::Test {
protected:
    CS3SignerV2Test()
    {
        m_credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
        m_credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
        m_request.time = kx::CTime(1'175'139'620LL * 1'000'000);
    }

    std::string header(const std::string& wanted) const
    {
        for (const auto& [name, value] : m_request.headers)
            if (name == wanted)
                return value;
        return "none";
    }

    std::string authorization()
    {
        m_signer->sign(m_request, m_credentials);
        return header("Authorization");
    }

    std::string resourceOf(const std::string& url)
    {
        m_request.url = url;
        return CS3SignerV2::getCanonicalizedResource(m_request);
    }

    const kx::P<CS3SignerV2> m_signer = kx::newObj<CS3SignerV2>();
    norla::CS3Credentials m_credentials;
    CS3RequestToSign m_request;
};

TEST_F(CS3SignerV2Test, publishedGetOfAnObjectInABucketOfTheHost)
{
    m_request.url = "http://johnsmith.s3.amazonaws.com/photos/puppy.jpg";
    m_request.bucketOfHost = "johnsmith";
    m_request.headers = {{"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}};
    EXPECT_EQ(authorization(), "AWS AKIAIOSFODNN7EXAMPLE:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
}

TEST_F(CS3SignerV2Test, publishedUpload)
{
    m_request.method = "PUT";
    m_request.url = "http://static.johnsmith.net:8080/db-backup.dat.gz";
    m_request.bucketOfHost = "static.johnsmith.net";
    m_request.headers
        = {{"User-Agent", "curl/7.15.5"}, {"Date", "Tue, 27 Mar 2007 21:06:08 +0000"}, {"x-amz-acl", "public-read"},
            {"content-type", "application/x-download"}, {"Content-MD5", "4gJE4saaMU4BqNR0kLY+lw=="},
            {"X-Amz-Meta-ReviewedBy", "joe@johnsmith.net"}, {"X-Amz-Meta-ReviewedBy", "jane@johnsmith.net"},
            {"X-Amz-Meta-FileChecksum", "0x02661779"}, {"X-Amz-Meta-ChecksumAlgorithm", "crc32"}};
    EXPECT_EQ(authorization(), "AWS AKIAIOSFODNN7EXAMPLE:ilyl83RwaSoYIEdixDQcA4OnAnc=");
}

TEST_F(CS3SignerV2Test, signsAsAClientByItself)
{
    const auto client = kx::newObj<norla::CS3Client>(
        m_credentials.accessKeyId, m_credentials.secretAccessKey, false, "store.example");
    const auto request = kx::newObj<norla::CNetRequest>();
    client->preparePutObjectRequest(*request, "bucket", kx::String::fromUTF8("a/\xC3\xA4 +?"), "12", 2, "text/plain");
    const auto headers = request->getCustomHTTPHeaders();
    std::string expected;
    for (const auto line = headers->createIterator(); line->next();) {
        if (line->getName() == "Authorization")
            expected = line->getValue().toUTF8();
        else
            m_request.headers.emplace_back(line->getName().toUTF8(), line->getValue().toUTF8());
    }
    m_request.method = "PUT";
    m_request.url = request->getURL().toUTF8();
    EXPECT_EQ(authorization(), expected);
}

TEST_F(CS3SignerV2Test, signsSubResourcesInTheirOrder)
{
    EXPECT_EQ(resourceOf("http://h/b/a?uploadId=x%2By&partNumber=3"), "/b/a?partNumber=3&uploadId=x+y");
    EXPECT_EQ(resourceOf("http://h/b/a?response-content-type=a%2Fb&x=1&versionId=2"),
        "/b/a?response-content-type=a/b&versionId=2");
    EXPECT_EQ(resourceOf("http://h/b?uploads&prefix=a"), "/b?uploads");
}

TEST_F(CS3SignerV2Test, leavesOtherParametersOut)
{
    EXPECT_EQ(resourceOf("http://h/b?prefix=a&marker=b"), "/b");
}

TEST_F(CS3SignerV2Test, addsADate)
{
    m_request.url = "http://h/b";
    authorization();
    EXPECT_EQ(header("Date"), "Thu, 29 Mar 2007 03:40:20 GMT");
}

TEST_F(CS3SignerV2Test, takesTheDateOfTheStoresOwnHeaderWithoutSigningTheOtherOne)
{
    m_request.url = "http://h/b";
    m_request.headers = {{"x-amz-date", "Thu, 29 Mar 2007 03:40:20 GMT"}};
    const std::string made = authorization();
    EXPECT_EQ(header("Date"), "none");
    m_request.headers = {{"Date", "any"}, {"x-amz-date", "Thu, 29 Mar 2007 03:40:20 GMT"}};
    EXPECT_EQ(authorization(), made);
}

TEST_F(CS3SignerV2Test, signsTheTokenOfASession)
{
    m_request.url = "http://h/b";
    const std::string without = authorization();
    m_request.headers.clear();
    m_credentials.sessionToken = "token";
    EXPECT_NE(authorization(), without);
    EXPECT_EQ(header("x-amz-security-token"), "token");
}

TEST_F(CS3SignerV2Test, publishedPresignedURL)
{
    m_request.url = "http://johnsmith.s3.amazonaws.com/photos/puppy.jpg";
    m_request.bucketOfHost = "johnsmith";
    m_request.time = kx::CTime(1'175'139'620LL * 1'000'000 - 60LL * 1'000'000);
    EXPECT_EQ(m_signer->presign(m_request, m_credentials, kx::CTimeSpan::fromSeconds(60)),
        "http://johnsmith.s3.amazonaws.com/photos/puppy.jpg?AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Expires=1175139620"
        "&Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8%3D");
}

TEST_F(CS3SignerV2Test, presignsBehindAQueryThatIsThere)
{
    m_request.url = "http://h/b/a?versionId=1#part";
    m_credentials.sessionToken = "t/";
    EXPECT_THAT(m_signer->presign(m_request, m_credentials, kx::CTimeSpan::fromSeconds(60)),
        testing::AllOf(testing::StartsWith("http://h/b/a?versionId=1&AWSAccessKeyId="),
            testing::EndsWith("&x-amz-security-token=t%2F")));
}

TEST_F(CS3SignerV2Test, signsNothingWithoutAKey)
{
    m_request.url = "http://h/b";
    m_signer->sign(m_request, {});
    EXPECT_TRUE(m_request.headers.empty());
    EXPECT_EQ(m_signer->presign(m_request, {}, kx::CTimeSpan::fromSeconds(1)), m_request.url);
}

TEST_F(CS3SignerV2Test, refusesAKeyOrTokenWithALineEnd)
{
    m_request.method = "GET";
    m_request.url = "https://s3.amazonaws.com/b/a";
    for (const char* const end : {"\n", "\r", "\r\nx-amz-acl: public-read"}) {
        m_credentials.accessKeyId = "AKID" + kx::String::fromLatin1(end);
        EXPECT_EQ(support::messageOf([this] { authorization(); }),
            "Invalid argument passed to 'norla::requireOneLineHeaders': the header 'Authorization' holds a line end or "
            "a zero character.");
        m_credentials.accessKeyId = "AKID";
        m_credentials.sessionToken = "token" + kx::String::fromLatin1(end);
        EXPECT_THROW(authorization(), kx::CInvalidArgError);
        m_credentials.sessionToken = {};
    }
    EXPECT_TRUE(m_request.headers.empty());
}

TEST_F(CS3SignerV2Test, refusesWhatMakesNoSense)
{
    m_request.url = "http://h/b";
    EXPECT_THROW(static_cast<void>(m_signer->presign(m_request, m_credentials, {})), kx::CInvalidArgError);
    EXPECT_THROW(static_cast<void>(m_signer->presign(m_request, m_credentials, kx::CTimeSpan::infinite())),
        kx::CInvalidArgError);
    m_request.headers = {{"x-amz-meta-a", "1\n2"}};
    EXPECT_THROW(authorization(), kx::CInvalidArgError);
    m_request.headers.clear();
    authorization();
    EXPECT_THROW(authorization(), kx::CInvalidArgError);
}

} // namespace
