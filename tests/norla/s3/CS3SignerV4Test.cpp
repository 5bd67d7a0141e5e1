#include "norla/s3/CS3SignerV4.h"

#include "kx/base/CInvalidArgError.h"
#include "kx/base/P.h"
#include "kx/time/CTimeFields.h"
#include "tests/support/errorOf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using norla::CS3RequestToSign;
using testing::EndsWith;
using testing::HasSubstr;

constexpr char nothingsDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// The credentials and the day of the examples that AWS has published for S3.
class CS3SignerV4Test : public testing::Test {
protected:
    CS3SignerV4Test()
    {
        m_credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
        m_credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
        kx::CTimeFields fields;
        fields.setDate(2013, 5, 24);
        m_request.time = fields.toTime();
        m_request.payloadSHA256 = nothingsDigest;
    }

    void ask(const std::string& method, const std::string& pathAndQuery)
    {
        m_request.method = method;
        m_request.url = "https://examplebucket.s3.amazonaws.com" + pathAndQuery;
    }

    std::string header(const std::string& wanted) const
    {
        for (const auto& [name, value] : m_request.headers)
            if (name == wanted)
                return value;
        return "none";
    }

    std::string signature()
    {
        m_signer->sign(m_request, m_credentials);
        const std::string value = header("Authorization");
        return value.substr(value.rfind('=') + 1);
    }

    std::string presigned(kx::CTimeSpan lifetime) { return m_signer->presign(m_request, m_credentials, lifetime); }

    const kx::P<norla::CS3SignerV4> m_signer = kx::newObj<norla::CS3SignerV4>("us-east-1");
    norla::CS3Credentials m_credentials;
    CS3RequestToSign m_request;
};

TEST_F(CS3SignerV4Test, publishedGetOfARange)
{
    ask("GET", "/test.txt");
    m_request.headers = {{"Range", "bytes=0-9"}};
    EXPECT_EQ(signature(), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST_F(CS3SignerV4Test, publishedPut)
{
    ask("PUT", "/test%24file.text");
    m_request.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}};
    m_request.payloadSHA256 = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
    EXPECT_EQ(signature(), "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST_F(CS3SignerV4Test, publishedGetOfALifecycle)
{
    ask("GET", "/?lifecycle");
    EXPECT_EQ(signature(), "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
}

TEST_F(CS3SignerV4Test, publishedList)
{
    ask("GET", "/?max-keys=2&prefix=J");
    EXPECT_EQ(signature(), "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST_F(CS3SignerV4Test, publishedPresignedURL)
{
    ask("GET", "/test.txt");
    m_request.payloadSHA256.clear();
    EXPECT_EQ(presigned(kx::CTimeSpan::fromSeconds(86400)),
        "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
        "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z"
        "&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
        "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST_F(CS3SignerV4Test, namesKeyScopeAndHeaders)
{
    ask("GET", "/test.txt");
    signature();
    EXPECT_THAT(header("Authorization"),
        testing::StartsWith("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                            "SignedHeaders=host;x-amz-content-sha256;x-amz-date,Signature="));
    EXPECT_EQ(header("x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(header("x-amz-content-sha256"), nothingsDigest);
    EXPECT_EQ(header("x-amz-security-token"), "none");
}

TEST_F(CS3SignerV4Test, saysThatABodyIsNotSigned)
{
    ask("PUT", "/a");
    m_request.payloadSHA256.clear();
    const std::string made = signature();
    EXPECT_EQ(header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    m_request.headers.clear();
    m_request.payloadSHA256 = nothingsDigest;
    EXPECT_NE(signature(), made);
}

TEST_F(CS3SignerV4Test, signsTheTokenOfASession)
{
    ask("GET", "/a");
    m_credentials.sessionToken = "a/token+";
    signature();
    EXPECT_EQ(header("x-amz-security-token"), "a/token+");
    EXPECT_THAT(header("Authorization"), HasSubstr(";x-amz-date;x-amz-security-token,"));
}

TEST_F(CS3SignerV4Test, presignsWithTheTokenOfASession)
{
    ask("GET", "/a?versionId=1");
    m_credentials.sessionToken = "a/token+";
    EXPECT_THAT(presigned(kx::CTimeSpan::fromSeconds(1)),
        testing::AllOf(HasSubstr("/a?versionId=1&X-Amz-Algorithm="),
            HasSubstr("&X-Amz-Expires=1&X-Amz-Security-Token=a%2Ftoken%2B&X-Amz-SignedHeaders=host&X-Amz-Signature=")));
}

TEST_F(CS3SignerV4Test, signsNothingWithoutAKey)
{
    ask("GET", "/a");
    m_signer->sign(m_request, {});
    EXPECT_TRUE(m_request.headers.empty());
    EXPECT_EQ(m_signer->presign(m_request, {}, kx::CTimeSpan::fromSeconds(1)), m_request.url);
}

TEST_F(CS3SignerV4Test, derivesAnotherKeyForAnotherDayOrSecret)
{
    ask("GET", "/a");
    const auto signedBy = [this](norla::CS3SignerV4& signer) {
        m_request.headers.clear();
        signer.sign(m_request, m_credentials);
        return header("Authorization");
    };
    const std::string first = signedBy(*m_signer);
    m_credentials.secretAccessKey = "other";
    EXPECT_EQ(signedBy(*m_signer), signedBy(*kx::newObj<norla::CS3SignerV4>("us-east-1")));
    m_credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    EXPECT_EQ(signedBy(*m_signer), first);
    m_request.time = kx::CTime(m_request.time.getMicroseconds() + 24LL * 60 * 60 * 1'000'000);
    EXPECT_EQ(signedBy(*m_signer), signedBy(*kx::newObj<norla::CS3SignerV4>("us-east-1")));
}

TEST_F(CS3SignerV4Test, signsForARegion)
{
    ask("GET", "/a");
    const std::string here = signature();
    m_request.headers.clear();
    kx::newObj<norla::CS3SignerV4>("eu-west-1")->sign(m_request, m_credentials);
    EXPECT_THAT(header("Authorization"), testing::Not(EndsWith(here)));
}

TEST_F(CS3SignerV4Test, refusesToSignTwice)
{
    ask("GET", "/a");
    signature();
    const auto error = support::errorOf([this] { signature(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getMessage(),
        "Invalid argument passed to 'norla::CS3SignerV4::sign': the header 'x-amz-content-sha256' is the signature's "
        "own "
        "and may not be there before it.");
}

TEST_F(CS3SignerV4Test, refusesAHeaderWithALineEnd)
{
    ask("GET", "/a");
    m_request.headers = {{"x-amz-meta-a", "1\r\nx-amz-acl: public-read"}};
    EXPECT_THROW(signature(), kx::CInvalidArgError);
    EXPECT_EQ(m_request.headers.size(), 1U);
}

TEST_F(CS3SignerV4Test, refusesAKeyOrTokenWithALineEnd)
{
    ask("GET", "/a");
    for (const char* const end : {"\n", "\r", "\r\nx-amz-acl: public-read"}) {
        m_credentials.accessKeyId = "AKID" + kx::String::fromLatin1(end);
        EXPECT_EQ(support::messageOf([this] { signature(); }),
            "Invalid argument passed to 'norla::requireOneLineHeaders': the header 'Authorization' holds a line end or "
            "a zero character.");
        m_credentials.accessKeyId = "AKID";
        m_credentials.sessionToken = "token" + kx::String::fromLatin1(end);
        EXPECT_THROW(signature(), kx::CInvalidArgError);
        m_credentials.sessionToken = {};
    }
    EXPECT_TRUE(m_request.headers.empty());
}

TEST_F(CS3SignerV4Test, refusesALifetimeThatNoStoreTakes)
{
    ask("GET", "/a");
    EXPECT_THROW(presigned(kx::CTimeSpan()), kx::CInvalidArgError);
    EXPECT_THROW(presigned(kx::CTimeSpan::fromSeconds(-1)), kx::CInvalidArgError);
    EXPECT_THROW(presigned(kx::CTimeSpan::infinite()), kx::CInvalidArgError);
    EXPECT_THROW(presigned(kx::CTimeSpan::fromSeconds(7 * 86400 + 1)), kx::CInvalidArgError);
    EXPECT_THAT(presigned(kx::CTimeSpan::fromSeconds(7 * 86400)), HasSubstr("X-Amz-Expires=604800&"));
}

TEST_F(CS3SignerV4Test, refusesARegionThatWouldBreakTheScope)
{
    for (const char* const region : {"", "eu/west", "eu west", "eu\nwest"})
        EXPECT_THROW(kx::newObj<norla::CS3SignerV4>(kx::String::fromLatin1(region)), kx::CInvalidArgError) << region;
}

/// A body of 66,560 times "a" in chunks of 64 KiB.
TEST_F(CS3SignerV4Test, signsABodyInChunks)
{
    m_request.method = "PUT";
    m_request.url = "https://s3.amazonaws.com/examplebucket/chunkObject.txt";
    m_request.headers = {{"x-amz-storage-class", "REDUCED_REDUNDANCY"}, {"Content-Encoding", "aws-chunked"},
        {"x-amz-decoded-content-length", "66560"}, {"Content-Length", "66824"}};
    m_request.payloadSHA256 = CS3RequestToSign::streamingPayload;
    const std::string first = signature();
    EXPECT_EQ(first, "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");
    const auto next = [this](const std::string& previous, const std::string& digest) {
        return m_signer->signChunk("20130524T000000Z", previous, digest, m_credentials);
    };
    const std::string second = next(first, "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a");
    EXPECT_EQ(second, "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648");
    const std::string third = next(second, "2edc986847e209b4016e141a6dc8716d3207350f416969382d431539bf292e4a");
    EXPECT_EQ(third, "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497");
    EXPECT_EQ(next(third, nothingsDigest), "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9");
}

TEST_F(CS3SignerV4Test, signsInManyThreads)
{
    ask("GET", "/test.txt");
    m_request.headers = {{"Range", "bytes=0-9"}};
    std::vector<std::thread> threads;
    std::vector<std::string> made(4);
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([this, &made, i] {
            for (int turn = 0; turn < 100; ++turn) {
                CS3RequestToSign request = m_request;
                norla::CS3Credentials credentials = m_credentials;
                if (i % 2 == 1)
                    credentials.secretAccessKey = "other";
                m_signer->sign(request, credentials);
                made[i] = request.headers.back().second;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_THAT(made[0], EndsWith("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
    EXPECT_EQ(made[2], made[0]);
    EXPECT_EQ(made[3], made[1]);
}

} // namespace
