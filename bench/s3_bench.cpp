// The S3 client beside bare libcurl, expat and OpenSSL.
#include "bench/bareCurl.h"
#include "bench/compare.h"
#include "norla/core/CNetHeaders.h"
#include "norla/s3/CS3Client.h"
#include "norla/s3/CS3SignerV4.h"
#include "tests/support/CCephServer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <expat.h>
#include <string>

namespace {

using bench::check;
using bench::Easy;

constexpr int signCount = 2000;
constexpr double goodSigningRate = 200'000; // requests a second
constexpr int keyCount = 1000;
constexpr int listingCount = 5; // in a row: what freeing puts off falls on the side that freed
constexpr int objectCount = 100;
constexpr size_t objectSize = 4096;
constexpr int storeRounds = 101;

template <typename TAction>
auto times(int count, TAction action)
{
    return [count, action] {
        for (int i = 0; i < count; ++i)
            action();
    };
}

/// Signs the string by hand; building the string itself is left out on this side.
std::string bareSignature(const std::string& text, const std::string& secret)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
        reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &size);
    std::array<unsigned char, 2 * EVP_MAX_MD_SIZE> base64{};
    EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(size));
    return reinterpret_cast<const char*>(base64.data());
}

bool compareSigning()
{
    const auto request = kx::newObj<norla::CNetRequest>();
    norla::CS3Client client("AKID", "secret", true);
    client.prepareGetObjectRequest(*request, "bucket", "some/object of a usual length.jpg", 0, -1);
    const std::string text = norla::CS3Client::getStringToSign(request.get()).toUTF8();
    const auto bare = [&text] {
        for (int i = 0; i < signCount; ++i)
            bareSignature(text, "secret");
    };
    const auto norla = [&client, &request] {
        for (int i = 0; i < signCount; ++i)
            client.getSignature(request.get());
    };
    return bench::compare({"2000 signatures beside OpenSSL's HMAC alone", 10.0, 25, bare, norla});
}

std::string listing()
{
    std::string document
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
          "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bucket</Name><Prefix>"
          "</Prefix><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated><Marker></Marker>";
    for (int i = 0; i < keyCount; ++i)
        document += "<Contents><Key>photos/2026/11/image-" + std::to_string(100000 + i)
            + ".jpg</Key><LastModified>2026-11-21T07:37:08.957Z</LastModified>"
              "<ETag>&quot;5d41402abc4b2a76b9719d911017c592&quot;</ETag><Size>123456</Size>"
              "<StorageClass>STANDARD</StorageClass><Owner><ID>user</ID><DisplayName>A User</DisplayName></Owner>"
              "<Type>Normal</Type></Contents>";
    return document + "</ListBucketResult>";
}

bool compareListing()
{
    const std::string document = listing();
    const auto bare = times(listingCount, [&document] {
        const XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) != XML_STATUS_OK)
            std::exit(1);
        XML_ParserFree(parser);
    });
    const auto norla = times(
        listingCount, [&document] { norla::CS3ListObjectsResult(document.data(), static_cast<int>(document.size())); });
    return bench::compare({"5 listings of 1000 keys beside expat alone", 1.6, 51, bare, norla});
}

/// The digests of a signature in version 4, whose texts are there already.
std::string bareSignatureV4(const std::string& canonicalRequest, const std::string& text, const std::string& key)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(canonicalRequest.data(), canonicalRequest.size(), digest.data(), &size, EVP_sha256(), nullptr);
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
        text.size(), digest.data(), &size);
    return {reinterpret_cast<const char*>(digest.data()), size};
}

bool compareSigningV4()
{
    const auto signer = kx::newObj<norla::CS3SignerV4>("eu-central-1");
    const norla::CS3Credentials credentials{
        .accessKeyId = "AKIAIOSFODNN7EXAMPLE", .secretAccessKey = "secret", .sessionToken = {}, .expiry = {}};
    const norla::CS3RequestToSign request{.method = "GET",
        .url = "https://bucket.s3.eu-central-1.amazonaws.com/some%2Fobject%20of%20a%20usual%20length.jpg",
        .headers = {},
        .payloadSHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        .bucketOfHost = "bucket",
        .time = kx::CTime::now()};
    const std::string canonicalRequest(330, 'x');
    const std::string text(150, 'x');
    const std::string key(32, 'k');
    const auto bare = [&] {
        for (int i = 0; i < signCount; ++i)
            bareSignatureV4(canonicalRequest, text, key);
    };
    const auto norla = [&] {
        for (int i = 0; i < signCount; ++i) {
            norla::CS3RequestToSign signedRequest = request;
            signer->sign(signedRequest, credentials);
        }
    };
    return bench::compare({.name = "2000 signatures in version 4 beside OpenSSL's digests",
        .limit = 1.5,
        .rounds = 25,
        .bare = bare,
        .norla = norla,
        .enough = signCount / goodSigningRate});
}

/// One request's bytes, signed beforehand and sent again and again.
class CBareOperation {
public:
    /// @param prepared by the client
    explicit CBareOperation(norla::CNetRequest& prepared)
        : m_url(prepared.getURL().toUTF8())
    {
        for (const auto line = prepared.getCustomHTTPHeaders()->createIterator(); line->next();)
            m_headers = curl_slist_append(m_headers, (line->getName() + ": " + line->getValue()).toUTF8().c_str());
        check(curl_easy_setopt(m_easy.get(), CURLOPT_URL, m_url.c_str()));
        check(curl_easy_setopt(m_easy.get(), CURLOPT_HTTPHEADER, m_headers));
        m_response.receiveFrom(m_easy.get());
    }
    CBareOperation(const CBareOperation&) = delete;
    CBareOperation& operator=(const CBareOperation&) = delete;
    ~CBareOperation() { curl_slist_free_all(m_headers); }

    void setFreshConnect(bool fresh) { check(curl_easy_setopt(m_easy.get(), CURLOPT_FRESH_CONNECT, long{fresh})); }

    void send(const std::string& body)
    {
        m_rest = body;
        check(curl_easy_setopt(m_easy.get(), CURLOPT_UPLOAD, 1L));
        check(curl_easy_setopt(m_easy.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size())));
        check(curl_easy_setopt(m_easy.get(), CURLOPT_READFUNCTION, &give));
        check(curl_easy_setopt(m_easy.get(), CURLOPT_READDATA, &m_rest));
        perform();
    }

    void perform()
    {
        m_response.clear();
        check(curl_easy_perform(m_easy.get()));
        long status = 0;
        check(curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status));
        if (status != 200)
            std::exit(1);
    }

private:
    static size_t give(char* data, size_t size, size_t count, void* rest)
    {
        auto& text = *static_cast<std::string_view*>(rest);
        const size_t given = text.copy(data, size * count);
        text.remove_prefix(given);
        return given;
    }

    const Easy m_easy{curl_easy_init()};
    const std::string m_url;
    curl_slist* m_headers = nullptr;
    bench::CBareResponse m_response;
    std::string_view m_rest;
};

/// So many operations on a connection of their own: connections differ for as long as they live.
template <typename TSetFresh, typename TAction>
auto onNewConnection(TSetFresh setFresh, TAction action)
{
    return [setFresh, action] {
        setFresh(true);
        action();
        setFresh(false);
        times(objectCount - 1, action)();
    };
}

bool compareStore()
{
    support::CCephServer store;
    store.makeBucket("bucket");
    norla::CS3Client client(kx::String::fromLatin1(store.accessKeyId()),
        kx::String::fromLatin1(store.secretAccessKey()), false, kx::String::fromLatin1(store.host()));
    const auto request = kx::newObj<norla::CNetRequest>();
    const std::string content(objectSize, 'x');
    const auto put = kx::newObj<norla::CNetRequest>();
    client.preparePutObjectRequest(*put, "bucket", "object", content.data(), objectSize, "");
    CBareOperation barePut(*put);
    const auto get = kx::newObj<norla::CNetRequest>();
    client.prepareGetObjectRequest(*get, "bucket", "object", 0, -1);
    CBareOperation bareGet(*get);
    const auto sendBare = [&] { barePut.send(content); };
    const auto fetchBare = [&] { bareGet.perform(); };
    const auto freshBare
        = [](CBareOperation& operation) { return [&operation](bool fresh) { operation.setFreshConnect(fresh); }; };
    const auto freshNorla = [](norla::CNetRequest& operation) {
        return [&operation](bool fresh) { operation.setOptionInt(CURLOPT_FRESH_CONNECT, fresh); };
    };
    bool good = bench::compare(
        {"100 puts of 4 KiB, signed once", 1.10, storeRounds, onNewConnection(freshBare(barePut), sendBare),
            onNewConnection(freshNorla(*put), [&] { client.performRequest(*put); })});
    good &= bench::compare(
        {"100 gets of 4 KiB, signed once", 1.10, storeRounds, onNewConnection(freshBare(bareGet), fetchBare),
            onNewConnection(freshNorla(*get), [&] { client.performRequest(*get); })});
    good &= bench::compare({"100 puts of 4 KiB, each prepared and signed", 2.00, storeRounds,
        times(objectCount, sendBare),
        times(objectCount, [&] { client.putObject(*request, "bucket", "object", content.data(), objectSize, ""); })});
    good &= bench::compare(
        {"100 gets of 4 KiB, each prepared and signed", 2.00, storeRounds, times(objectCount, fetchBare),
            times(objectCount, [&] { client.getObject(*request, "bucket", "object", 0, -1); })});
    return good;
}

} // namespace

int main()
{
    try {
        kx::newObj<norla::CNetRequest>(); // initialises libcurl for both sides
        bench::printHeading();
        bool good = compareSigning();
        good &= compareSigningV4();
        good &= compareListing();
        good &= compareStore();
        return good ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "s3_bench: %s\n", error.what());
        return 1;
    }
}
