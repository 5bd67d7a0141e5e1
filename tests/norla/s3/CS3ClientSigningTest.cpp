#include "kx/containers/TArray.h"
#include "tests/norla/s3/CS3ClientFixture.h"
#include "tests/support/errorOf.h"

#include <initializer_list>
#include <utility>

namespace {

using norla::CNetHeaders;
using norla::CNetRequest;
using norla::CS3Client;
using Map = CS3Client::HeaderMap;

using Headers = std::initializer_list<std::pair<kx::String, kx::String>>;

kx::P<CNetRequest> makeRequest(const kx::String& method, const kx::String& url, Headers lines)
{
    auto request = kx::newObj<CNetRequest>();
    request->setHTTPMethod(method);
    request->setURL(url);
    const auto headers = kx::newObj<CNetHeaders>();
    for (const auto& [name, value] : lines)
        headers->add(name, value);
    request->setCustomHTTPHeaders(headers.get());
    return request;
}

kx::String stringToSign(const kx::String& method, const kx::String& url, Headers lines)
{
    return CS3Client::getStringToSign(makeRequest(method, url, lines).get());
}

/// The examples that the service's documentation gives for this signature; their keys are of no account.
class CS3SignatureExampleTest : public testing::Test {
protected:
    kx::String signature(const kx::String& method, const kx::String& url, Headers lines)
    {
        return m_client.getSignature(makeRequest(method, url, lines).get());
    }

private:
    CS3Client m_client{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", true};
};

TEST_F(CS3SignatureExampleTest, getsAnObject)
{
    EXPECT_EQ(signature("GET", "https://s3.amazonaws.com/johnsmith/photos/puppy.jpg",
                  {{"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}}),
        "bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
}

TEST_F(CS3SignatureExampleTest, putsAnObject)
{
    EXPECT_EQ(signature("PUT", "https://s3.amazonaws.com/johnsmith/photos/puppy.jpg",
                  {{"Content-Type", "image/jpeg"}, {"Date", "Tue, 27 Mar 2007 21:15:45 +0000"}}),
        "MyyxeRY7whkBe+bq8fHCL/2kKUg=");
}

TEST_F(CS3SignatureExampleTest, listsABucket)
{
    EXPECT_EQ(signature("GET", "https://s3.amazonaws.com/johnsmith/?prefix=photos&max-keys=50&marker=puppy",
                  {{"Date", "Tue, 27 Mar 2007 19:42:41 +0000"}}),
        "htDYFYduRNen8P9ZfE/s9SuKy0U=");
}

TEST_F(CS3SignatureExampleTest, fetchesASubResource)
{
    EXPECT_EQ(
        signature("GET", "https://s3.amazonaws.com/johnsmith/?acl", {{"Date", "Tue, 27 Mar 2007 19:44:46 +0000"}}),
        "c2WLPFtWHVgbEmeEG93a4cG37dM=");
}

TEST_F(CS3SignatureExampleTest, deletesAnObject)
{
    EXPECT_EQ(signature("DELETE", "https://s3.amazonaws.com/johnsmith/photos/puppy.jpg",
                  {{"Date", "Tue, 27 Mar 2007 21:20:26 +0000"}}),
        "lx3byBScXR6KzyMaifNkardMwNk=");
}

TEST_F(CS3SignatureExampleTest, deletesAnObjectByTheServicesOwnDate)
{
    EXPECT_EQ(signature("DELETE", "https://s3.amazonaws.com/johnsmith/photos/puppy.jpg",
                  {{"Date", "Tue, 27 Mar 2007 21:20:27 +0000"}, {"x-amz-date", "Tue, 27 Mar 2007 21:20:26 +0000"}}),
        "R4dJ53KECjStyBO5iTBJZ4XVOaI=");
}

TEST_F(CS3SignatureExampleTest, putsAnObjectWithManyHeaders)
{
    EXPECT_EQ(
        signature("PUT", "http://static.johnsmith.net:8080/static.johnsmith.net/db-backup.dat.gz",
            {{"User-Agent", "curl/7.15.5"}, {"Date", "Tue, 27 Mar 2007 21:06:08 +0000"}, {"x-amz-acl", "public-read"},
                {"content-type", "application/x-download"}, {"Content-MD5", "4gJE4saaMU4BqNR0kLY+lw=="},
                {"X-Amz-Meta-ReviewedBy", "joe@johnsmith.net"}, {"X-Amz-Meta-ReviewedBy", "jane@johnsmith.net"},
                {"X-Amz-Meta-FileChecksum", "0x02661779"}, {"X-Amz-Meta-ChecksumAlgorithm", "crc32"},
                {"Content-Disposition", "attachment; filename=database.dat"}, {"Content-Encoding", "gzip"},
                {"Content-Length", "5913339"}}),
        "ilyl83RwaSoYIEdixDQcA4OnAnc=");
}

TEST_F(CS3SignatureExampleTest, listsAllBuckets)
{
    EXPECT_EQ(signature("GET", "https://s3.amazonaws.com/", {{"Date", "Wed, 28 Mar 2007 01:29:59 +0000"}}),
        "qGdzdERIC03wnaRNKh6OqZehG9s=");
}

TEST_F(CS3SignatureExampleTest, getsAnObjectWithAUnicodeKey)
{
    EXPECT_EQ(signature("GET", "https://s3.amazonaws.com/dictionary/fran%C3%A7ais/pr%c3%a9f%c3%a8re",
                  {{"Date", "Wed, 28 Mar 2007 01:49:49 +0000"}}),
        "DNEZGsoieTZ92F3bUfSPQcbGmlM=");
}

TEST(CS3StringToSignTest, isMethodTwoEmptyLinesDateAndPath)
{
    EXPECT_EQ(stringToSign("", "https://host/bucket/key", {{"Date", "D"}}), "GET\n\n\nD\n/bucket/key");
}

TEST(CS3StringToSignTest, holdsMD5AndTypeOfTheBody)
{
    EXPECT_EQ(stringToSign("PUT", "https://host/b/k", {{"Content-Type", "t"}, {"Content-MD5", "m"}, {"Date", "D"}}),
        "PUT\nm\nt\nD\n/b/k");
}

TEST(CS3StringToSignTest, hasEmptyLinesForARequestWithoutHeaders)
{
    const auto request = kx::newObj<CNetRequest>();
    request->setURL("https://host/b/k");
    EXPECT_EQ(CS3Client::getStringToSign(request.get()), "GET\n\n\n\n/b/k");
}

TEST(CS3StringToSignTest, hasAnEmptyDateLineBesideTheServicesOwnDate)
{
    EXPECT_EQ(
        stringToSign("GET", "https://host/b/k", {{"Date", "D"}, {"X-Amz-Date", "A"}}), "GET\n\n\n\nx-amz-date:A\n/b/k");
}

TEST(CS3StringToSignTest, hasAnEmptyDateLineBesideTheServicesOwnDateThatIsEmpty)
{
    EXPECT_EQ(
        stringToSign("GET", "https://host/b/k", {{"Date", "D"}, {"x-amz-date", ""}}), "GET\n\n\n\nx-amz-date:\n/b/k");
}

TEST(CS3StringToSignTest, ordersTheServicesHeadersByLowerCaseName)
{
    EXPECT_EQ(stringToSign("GET", "https://host/b/k", {{"X-Amz-Meta-B", "2"}, {"x-amz-meta-a", "1"}}),
        "GET\n\n\n\nx-amz-meta-a:1\nx-amz-meta-b:2\n/b/k");
}

TEST(CS3StringToSignTest, joinsRepeatedHeaders)
{
    EXPECT_EQ(stringToSign("GET", "https://host/b/k", {{"x-amz-meta-k", "a"}, {"X-AMZ-META-K", "b"}}),
        "GET\n\n\n\nx-amz-meta-k:a,b\n/b/k");
}

TEST(CS3StringToSignTest, refusesAURLWithoutAPath)
{
    EXPECT_EQ(support::messageOf([] { stringToSign("GET", "https://host", {}); }),
        "Invalid Amazon S3 query URL: 'https://host'.");
}

TEST(CS3CanonicalizedAMZHeadersTest, areNoLinesWithoutSuchHeaders)
{
    EXPECT_EQ(CS3Client::getCanonicalizedAMZHeaders({{"date", "D"}, {"x-am", "1"}, {"x-amz", "2"}, {"x-b", "3"}}), "");
}

TEST(CS3CanonicalizedAMZHeadersTest, areALineEachByName)
{
    EXPECT_EQ(
        CS3Client::getCanonicalizedAMZHeaders({{"x-amz-b", "2"}, {"x-amz-a-c", "3"}, {"x-amz-a", "1"}, {"y", ""}}),
        "x-amz-a:1\nx-amz-a-c:3\nx-amz-b:2\n");
}

TEST(CS3CanonicalizedAMZHeadersTest, keepWhiteSpaceOfAValue)
{
    EXPECT_EQ(CS3Client::getCanonicalizedAMZHeaders({{"x-amz-a", " v "}}), "x-amz-a: v \n");
}

TEST(CS3CanonicalizedAMZHeadersTest, foldValuesOfSeveralLines)
{
    EXPECT_EQ(CS3Client::getCanonicalizedAMZHeaders({{"x-amz-a", "line1\n  line2"}}), "x-amz-a:line1 line2\n");
}

TEST(CS3HeaderFromMapTest, isFoundByItsExactName)
{
    const Map map{{"date", "D"}};
    EXPECT_EQ(CS3Client::getHeaderFromMap(map, "date"), "D");
    EXPECT_EQ(CS3Client::getHeaderFromMap(map, "Date"), "");
    EXPECT_EQ(CS3Client::getHeaderFromMap(map, "content-type"), "");
}

TEST(CS3SingleLineHeaderValueTest, joinsLinesBySingleSpaces)
{
    const auto folded = [](kx::String value) {
        CS3Client::makeSingleLineHeaderValue(value);
        return value;
    };
    EXPECT_EQ(folded("a"), "a");
    EXPECT_EQ(folded("a\n   b\n\tc"), "a b c");
    EXPECT_EQ(folded("a\r\n b"), "a\r b");
    EXPECT_EQ(folded("a\n\n\nb"), "a b");
    EXPECT_EQ(folded("\n"), " ");
    EXPECT_EQ(folded(" a \n b "), " a  b ");
    EXPECT_EQ(folded(""), "");
}

TEST(CS3CanonicalizedResourceTest, isThePath)
{
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host:8080/bucket/a%2Fb"), "/bucket/a%2Fb");
    EXPECT_EQ(CS3Client::getCanonicalizedResource("http://host/"), "/");
}

TEST(CS3CanonicalizedResourceTest, beginsRightBehindTheSchemeWhereThereIsNoHost)
{
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https:///b"), "/b");
}

TEST(CS3CanonicalizedResourceTest, keepsASubResource)
{
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/bucket?acl"), "/bucket?acl");
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/bucket?"), "/bucket?");
}

TEST(CS3CanonicalizedResourceTest, leavesParametersOut)
{
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/bucket?prefix=x&max-keys=5"), "/bucket");
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/bucket?a=b"), "/bucket");
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/bucket?a&b"), "/bucket");
}

TEST(CS3CanonicalizedResourceTest, looksForParametersInTheQueryAlone)
{
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/a=b&c?acl"), "/a=b&c?acl");
    EXPECT_EQ(CS3Client::getCanonicalizedResource("https://host/a=b"), "/a=b");
}

TEST(CS3CanonicalizedResourceTest, namesTheURLThatHasNone)
{
    for (const kx::String& url :
        kx::TArray<kx::String>{"", "host/bucket", "https:/host/bucket", "https://host", "https://host?a=b"}) {
        const auto error = support::errorOf([url] { CS3Client::getCanonicalizedResource(url); });
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->getMessage(), "Invalid Amazon S3 query URL: '" + url + "'.");
        EXPECT_EQ(error->getDomain(), "");
        EXPECT_EQ(error->getCode(), -1);
    }
}

class CS3ClientSigningTest : public CS3ClientFixture {};

TEST_F(CS3ClientSigningTest, addsTheAuthorizationAfterTheHeadersThatAreThere)
{
    request().setURL("https://host/b/k");
    const auto headers = kx::newObj<CNetHeaders>();
    headers->add("Date", "Tue, 27 Mar 2007 19:36:42 +0000");
    request().setCustomHTTPHeaders(headers.get());
    const kx::String signature = client().getSignature(&request());
    client().signRequest(&request());
    EXPECT_EQ(request().getCustomHTTPHeaders(), headers);
    EXPECT_EQ(sentHeader("Authorization"), "AWS AKID:" + signature);
    EXPECT_EQ(signature.size(), 28u);
}

TEST_F(CS3ClientSigningTest, givesARequestWithoutHeadersItsFirst)
{
    request().setURL("https://host/b/k");
    const kx::String signature = client().getSignature(&request());
    client().signRequest(&request());
    EXPECT_EQ(sentHeader("Authorization"), "AWS AKID:" + signature);
}

TEST_F(CS3ClientSigningTest, addsNothingForAURLThatCannotBeSigned)
{
    request().setURL("https://host");
    EXPECT_THROW(client().signRequest(&request()), kx::CError);
    EXPECT_FALSE(request().getCustomHTTPHeaders());
}

TEST_F(CS3ClientSigningTest, leavesTheHeadersOfAURLThatCannotBeSignedAlone)
{
    request().setURL("https://host");
    const auto headers = kx::newObj<CNetHeaders>();
    headers->add("Date", "D");
    request().setCustomHTTPHeaders(headers.get());
    EXPECT_THROW(client().signRequest(&request()), kx::CError);
    EXPECT_EQ(sentHeader("Authorization"), "(missing)");
}

TEST_F(CS3ClientSigningTest, signsWithTheSecretInUTF8)
{
    request().setURL("https://host/b/k");
    // HMAC-SHA1 of "GET\n\n\n\n/b/k" with the key C3 A4 E2 82 AC.
    EXPECT_EQ(norla::CS3Client("id", L"\u00e4\u20ac", true).getSignature(&request()), "i3Jk+NpinSiGH41lr6NIDjWi2nM=");
}

TEST_F(CS3ClientSigningTest, signsAnURLInUTF8)
{
    request().setURL(L"https://host/b/\u00e4");
    // HMAC-SHA1 of the same with "/b/" and C3 A4 at its end, with the key "not/To+Be=Seen".
    EXPECT_EQ(client().getSignature(&request()), "niSUHkkzrEvC4eYtPN4qRthZKoo=");
}

} // namespace
