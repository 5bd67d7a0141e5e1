// What the safe defaults keep from happening, and that it happens without each of their lines.
#include "norla/core/CSafeDefaults.h"

#include "norla/async/CAsyncNetRequestThread.h"
#include "norla/core/CNetHeaders.h"
#include "norla/core/errorKind.h"
#include "norla/core/explain.h"
#include "tests/norla/core/CRequestFixture.h"
#include "tests/support/CRefusedPort.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/libcurlWords.h"

namespace {

using norla::CSafeDefaults;
using support::CScriptedServer;

enum class Way { Foreground, Background };

/// A request with the safe defaults, which is performed in one way or the other.
class CSafeDefaultsTest : public CRequestFixture, public testing::WithParamInterface<Way> {
protected:
    CSafeDefaultsTest()
    {
        request().setSafeDefaults();
        trustAuthority();
    }

    void trustAuthority()
    {
        request().setRootCertBundlePath(
            norla::CNetRequest::Path::fromBytes(support::CTestCertificates::get().caFile().string()));
    }

    /// The error that the transfer of that URL ends with, null when it succeeds.
    kx::P<kx::CError> endOf(const std::string& url)
    {
        request().setURL(kx::String::fromUTF8(url));
        return end();
    }

    kx::P<kx::CError> end()
    {
        try {
            if (GetParam() == Way::Foreground)
                request().perform();
            else
                performInBackground();
        } catch (const kx::CError& error) {
            return error.clone();
        }
        return nullptr;
    }

    std::string messageOf(const std::string& url)
    {
        const auto error = endOf(url);
        return error ? error->getMessage().toUTF8() : "(no error)";
    }

    std::string messageOf() { return messageOf(server().url()); }

    /// Of the same transfer once more.
    std::string messageAgain()
    {
        const auto error = end();
        return error ? error->getMessage().toUTF8() : "(no error)";
    }

    /// Nothing but an answer that leads elsewhere.
    support::CScript& redirectTo(const std::string& url, const char* status = "302")
    {
        return answer(redirection(url, status));
    }

    static std::string redirection(const std::string& url, const char* status = "302")
    {
        return std::string("HTTP/1.1 ") + status + " Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\n\r\n";
    }

    static support::CScript& tlsConnection(CScriptedServer& server)
    {
        const auto& certificates = support::CTestCertificates::get();
        return server.onConnection().startTLS(certificates.serverCertificate(), certificates.serverKey());
    }

    /// The code of the error of a transfer whose FTP server greets in so many lines of 100 bytes and refuses then.
    int codeOfFTPReplies(size_t count)
    {
        m_other.onConnection().sendRepeated("220-" + std::string(94, 'x') + "\r\n", count).send("220 ok\r\n530 no\r\n");
        const auto error = endOf("ftp://127.0.0.1:" + port(m_other) + "/file");
        return error ? static_cast<int>(error->getCode()) : int{CURLE_OK};
    }

    /// What the server that a redirect leads to is told of the login, of which an earlier option says that it goes to
    /// every host. Each of them answers on the first connection.
    std::string loginToldTo(CScriptedServer& target, const std::string& host, const CSafeDefaults& defaults)
    {
        request().setOptionInt(CURLOPT_UNRESTRICTED_AUTH, 1);
        request().setSafeDefaults(defaults);
        const std::string other = "http://" + host + ":" + port(target) + "/";
        server().onConnection().readHead().sendAndClose(redirection(other));
        target.onConnection().readHead().send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(messageOf(), "(no error)");
        EXPECT_NE(server().received(0).find("Authorization: "), std::string::npos);
        const std::string told = target.received(&target == &server() ? 1 : 0);
        EXPECT_TRUE(told.starts_with("GET / HTTP/1.1\r\n")) << told;
        const size_t start = std::min(told.find("Authorization: "), told.size());
        return told.substr(start, told.find("\r\n", start) - start);
    }

    /// Whether a server is asked before a body of so many bytes is sent to it.
    bool asksBefore(size_t size)
    {
        request().setHTTPMethod("PUT");
        const auto buffer = kx::newObj<norla::CNetRequest::Buffer>(size);
        request().setSendDataBuffer(buffer.get());
        server().onConnection().readHead().send("HTTP/1.1 100 Continue\r\n\r\n").readBytes(size).send(ok(""));
        EXPECT_EQ(messageOf(), "(no error)");
        const std::string all = received();
        return all.substr(0, all.find("\r\n\r\n")).find("Expect: 100-continue")
            != std::string::npos; // the body is anything
    }

    void setLogin()
    {
        request().setUserName("user");
        request().setUserPassword("secret");
    }

    void setAuthorization()
    {
        const auto headers = kx::newObj<norla::CNetHeaders>();
        headers->add("Authorization", "Own secret");
        request().setCustomHTTPHeaders(headers.get());
    }

    static std::string port(const CScriptedServer& server) { return std::to_string(server.getPort()); }

    CScriptedServer m_other;

private:
    void performInBackground()
    {
        const auto thread = kx::newObj<norla::CAsyncNetRequestThread>();
        thread->start();
        request().getAsyncDoneSignal()->reset();
        thread->addRequest(&request());
        ASSERT_TRUE(request().waitAsyncDone(20'000));
        thread->stop(true);
        request().checkAsyncResult();
    }
};

INSTANTIATE_TEST_SUITE_P(All, CSafeDefaultsTest, testing::Values(Way::Foreground, Way::Background),
    [](const testing::TestParamInfo<Way>& tested) {
        return std::string(tested.param == Way::Foreground ? "inTheForeground" : "inTheBackground");
    });

TEST_P(CSafeDefaultsTest, letAnOrdinaryTransferPass)
{
    answer(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(body(), "good");
}

TEST_P(CSafeDefaultsTest, followARedirect)
{
    redirectTo("/next").readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(body(), "good");
}

// Where redirects lead

TEST_P(CSafeDefaultsTest, followNoRedirectOutOfHTTP)
{
    redirectTo("ftp://user:secret@127.0.0.1:" + port(m_other) + "/path?query");
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(error->getMessage().toUTF8(),
        "Unsupported protocol: the redirect from " + server().url("") + " to ftp://127.0.0.1:" + port(m_other)
            + " is not followed: only http and https are (response code: http 302)");
    EXPECT_EQ(m_other.connectionCount(), 0U);
}

TEST_P(CSafeDefaultsTest, followARedirectOutOfHTTPWithoutThatLine)
{
    request().setSafeDefaults({.redirectsStaySafe = false});
    redirectTo("ftp://127.0.0.1:" + port(m_other) + "/path");
    m_other.onConnection().send("421 go away\r\n");
    EXPECT_NE(messageOf(), "(no error)");
    EXPECT_EQ(m_other.connectionCount(), 1U);
}

TEST_P(CSafeDefaultsTest, explainWhichRedirectIsNotFollowed)
{
    redirectTo("ftp://127.0.0.1:" + port(m_other) + "/path");
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(norla::explain(*error).toUTF8(),
        "The redirect from " + server().url("") + " to ftp://127.0.0.1:" + port(m_other)
            + " is not followed for '/path': only http and https are.");
}

TEST_P(CSafeDefaultsTest, takeARedirectThatIsNotFollowedForTheServersFault)
{
    redirectTo("ftp://127.0.0.1:" + port(m_other) + "/path");
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(norla::getErrorKind(*error), norla::ErrorKind::Protocol);
}

TEST_P(CSafeDefaultsTest, nameARedirectToAFileOfTheMachine)
{
    redirectTo("file:///etc/passwd");
    EXPECT_EQ(messageOf(),
        "Unsupported protocol: the redirect from " + server().url("")
            + " to an address without a server is not followed: only http and https are (response code: http 302)");
}

TEST_P(CSafeDefaultsTest, nameTheTargetThatLibcurlDoesNotKnow)
{
    redirectTo("unknown://user:secret@somewhere.example/path?query");
    EXPECT_EQ(messageOf(),
        "Unsupported protocol: the redirect from " + server().url("")
            + " to unknown://somewhere.example is not followed: only http and https are (response code: http 302)");
}

TEST_P(CSafeDefaultsTest, followNoRedirectOutOfHTTPS)
{
    CScriptedServer secure;
    tlsConnection(secure).readHead().send(redirection(server().url("/secret?query")));
    const auto error = endOf(secure.url("/", "https"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getMessage().toUTF8(),
        "Unsupported protocol: the redirect from https://127.0.0.1:" + port(secure) + " to " + server().url("")
            + " is not followed: only https is, after https (response code: http 302)");
    EXPECT_EQ(server().connectionCount(), 0U);
}

TEST_P(CSafeDefaultsTest, followARedirectOutOfHTTPSWithoutThatLine)
{
    request().setSafeDefaults({.redirectsStaySafe = false});
    CScriptedServer secure;
    tlsConnection(secure).readHead().send(redirection(server().url()));
    answer(ok("in clear"));
    EXPECT_EQ(messageOf(secure.url("/", "https")), "(no error)");
    EXPECT_EQ(body(), "in clear");
}

TEST_P(CSafeDefaultsTest, followNoRedirectOutOfHTTPSThatCameInOnTheWay)
{
    CScriptedServer secure;
    redirectTo(secure.url("/", "https"));
    tlsConnection(secure).readHead().send(redirection(m_other.url()));
    EXPECT_EQ(messageOf(),
        "Unsupported protocol: the redirect from https://127.0.0.1:" + port(secure) + " to " + m_other.url("")
            + " is not followed: only https is, after https (response code: http 302)");
    EXPECT_EQ(m_other.connectionCount(), 0U);
}

TEST_P(CSafeDefaultsTest, followRedirectsWithinHTTPS)
{
    CScriptedServer secure;
    tlsConnection(secure).readHead().send(redirection(secure.url("/next", "https"))).readHead().send(ok("good"));
    EXPECT_EQ(messageOf(secure.url("/", "https")), "(no error)");
    EXPECT_EQ(body(), "good");
}

TEST_P(CSafeDefaultsTest, followRedirectsOfHTTPAgainAfterATransferOfHTTPS)
{
    CScriptedServer secure;
    tlsConnection(secure).readHead().send(ok("first"));
    EXPECT_EQ(messageOf(secure.url("/", "https")), "(no error)");
    redirectTo("/next").readHead().send(ok("second"));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(body(), "second");
}

TEST_P(CSafeDefaultsTest, followTenRedirects)
{
    auto& script = redirectTo("/next");
    for (int count = 2; count <= 10; ++count)
        script.readHead().send(redirection("/next"));
    script.readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
}

TEST_P(CSafeDefaultsTest, followNotOneRedirectMore)
{
    auto& script = redirectTo("/next");
    for (int count = 2; count <= 11; ++count)
        script.readHead().send(redirection(count == 11 ? m_other.url() : "/next"));
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(error->getMessage().toUTF8(),
        "Number of redirects hit maximum amount: the redirect from " + server().url("") + " to " + m_other.url("")
            + " is one more than the 10 that are followed (response code: http 302)");
}

TEST_P(CSafeDefaultsTest, followAsManyRedirectsAsLibcurlDoesWithoutThatLine)
{
    request().reset();
    request().setSafeDefaults({.maxRedirects = -1});
    auto& script = redirectTo("/next");
    for (int count = 2; count <= 11; ++count)
        script.readHead().send(redirection("/next"));
    script.readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
}

// What goes along

TEST_P(CSafeDefaultsTest, leaveSecretsBehind)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    headers->add("Accept", "text/plain");
    request().setCustomHTTPHeaders(headers.get());
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    request().setOptionString(CURLOPT_REFERER, "http://intern/secret");
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_NE(received().find("X-Api-Key: secret"), std::string::npos);
    EXPECT_NE(received().find("Cookie: session=secret"), std::string::npos);
    EXPECT_NE(received().find("Referer: http://intern/secret"), std::string::npos);
    m_other.join();
    EXPECT_EQ(
        m_other.received(0), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port(m_other) + "\r\nAccept: text/plain\r\n\r\n");
}

TEST_P(CSafeDefaultsTest, takeSecretsAlongWithoutThatLine)
{
    request().setSafeDefaults({.secretsStayWithTheirHost = false});
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setCustomHTTPHeaders(headers.get());
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    m_other.join();
    EXPECT_NE(m_other.received(0).find("X-Api-Key: secret"), std::string::npos);
    EXPECT_NE(m_other.received(0).find("Cookie: session=secret"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, leaveTheAddressBehindThatIsReferredTo)
{
    request().setOptionInt(CURLOPT_AUTOREFERER, 1);
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(server().url("/?token=secret")), "(no error)");
    m_other.join();
    EXPECT_EQ(m_other.received(0).find("secret"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, leaveTheAddressesOfOtherHostsBehindToo)
{
    request().setOptionInt(CURLOPT_AUTOREFERER, 1);
    CScriptedServer third;
    redirectTo(m_other.url("/?token=secret"));
    m_other.onConnection().readHead().send(redirection(third.url()));
    third.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    third.join();
    EXPECT_EQ(third.received(0).find("secret"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, beginWithNoAddressOfTheTransferBefore)
{
    request().setOptionInt(CURLOPT_AUTOREFERER, 1);
    redirectTo("/next").readHead().send(ok(""));
    EXPECT_EQ(messageOf(server().url("/?token=secret")), "(no error)");
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(m_other.url()), "(no error)");
    m_other.join();
    EXPECT_EQ(m_other.received(0).find("secret"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, beginWithTheReferrerThatIsSet)
{
    request().setOptionInt(CURLOPT_AUTOREFERER, 1);
    request().setOptionString(CURLOPT_REFERER, "http://before/");
    redirectTo("/next").readHead().send(ok(""));
    EXPECT_EQ(messageOf(), "(no error)");
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(m_other.url()), "(no error)");
    m_other.join();
    EXPECT_NE(m_other.received(0).find("\r\nReferer: http://before/\r\n"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, sendNoSecretsAgainOnceTheyWereLeft)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setCustomHTTPHeaders(headers.get());
    redirectTo(m_other.url()).readHead().send(ok("good"));
    m_other.onConnection().readHead().send(redirection(server().url("/back")));
    EXPECT_EQ(messageOf(), "(no error)");
    const std::string requests = received();
    const size_t back = requests.find("GET /back");
    ASSERT_NE(back, std::string::npos);
    EXPECT_LT(requests.find("X-Api-Key"), back);
    EXPECT_EQ(requests.find("X-Api-Key", back), std::string::npos);
}

TEST_P(CSafeDefaultsTest, keepSecretsWithinTheirHost)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    request().setCustomHTTPHeaders(headers.get());
    redirectTo(server().url("/next")).readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    const std::string requests = received();
    const size_t next = requests.find("GET /next");
    EXPECT_NE(requests.find("X-Api-Key: secret", next), std::string::npos);
    EXPECT_NE(requests.find("Cookie: session=secret", next), std::string::npos);
}

TEST_P(CSafeDefaultsTest, keepSecretsWhileThePasswordIsAskedFor)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setCustomHTTPHeaders(headers.get());
    request().setUserName("user");
    request().setUserPassword("password");
    request().setHTTPAuthMethods(CURLAUTH_BASIC | CURLAUTH_DIGEST);
    request().setOptionInt(CURLOPT_PORT, server().getPort()); // which the URL's own says nothing of
    answer("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n")
        .readHead()
        .send(ok("good"));
    EXPECT_EQ(messageOf("http://127.0.0.1:1/"), "(no error)");
    const std::string requests = received();
    EXPECT_NE(requests.find("X-Api-Key: secret", requests.find("Authorization: Basic")), std::string::npos);
}

TEST_P(CSafeDefaultsTest, tellNoOtherHostTheLogin)
{
    setLogin();
    EXPECT_EQ(loginToldTo(server(), "localhost", {}), "");
}

TEST_P(CSafeDefaultsTest, tellNoOtherPortTheLogin)
{
    setLogin();
    EXPECT_EQ(loginToldTo(m_other, "127.0.0.1", {}), "");
}

TEST_P(CSafeDefaultsTest, tellAnotherHostTheLoginWithoutThatLine)
{
    setLogin();
    EXPECT_EQ(loginToldTo(server(), "localhost", {.secretsStayWithTheirHost = false}),
        "Authorization: Basic dXNlcjpzZWNyZXQ=");
}

TEST_P(CSafeDefaultsTest, tellAnotherPortTheLoginWithoutThatLine)
{
    setLogin();
    EXPECT_EQ(loginToldTo(m_other, "127.0.0.1", {.secretsStayWithTheirHost = false}),
        "Authorization: Basic dXNlcjpzZWNyZXQ=");
}

TEST_P(CSafeDefaultsTest, tellNoOtherHostAnAuthorizationOfTheCallers)
{
    setAuthorization();
    EXPECT_EQ(loginToldTo(server(), "localhost", {}), "");
}

TEST_P(CSafeDefaultsTest, tellNoOtherPortAnAuthorizationOfTheCallers)
{
    setAuthorization();
    EXPECT_EQ(loginToldTo(m_other, "127.0.0.1", {}), "");
}

TEST_P(CSafeDefaultsTest, tellAnotherHostAnAuthorizationOfTheCallersWithoutThatLine)
{
    setAuthorization();
    EXPECT_EQ(loginToldTo(server(), "localhost", {.secretsStayWithTheirHost = false}), "Authorization: Own secret");
}

TEST_P(CSafeDefaultsTest, tellAnotherPortAnAuthorizationOfTheCallersWithoutThatLine)
{
    setAuthorization();
    EXPECT_EQ(loginToldTo(m_other, "127.0.0.1", {.secretsStayWithTheirHost = false}), "Authorization: Own secret");
}

TEST_P(CSafeDefaultsTest, seeThatAnotherPortIsMeantThanThatOfTheOption)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setCustomHTTPHeaders(headers.get());
    request().setOptionInt(CURLOPT_PORT, server().getPort());
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(m_other.url()), "(no error)");
    m_other.join();
    EXPECT_EQ(m_other.received(0).find("X-Api-Key"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, sendSecretsInTheNextTransferAgain)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setCustomHTTPHeaders(headers.get());
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    CScriptedServer next;
    next.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(next.url()), "(no error)");
    next.join();
    EXPECT_NE(next.received(0).find("X-Api-Key: secret"), std::string::npos);
    EXPECT_NE(next.received(0).find("Cookie: session=secret"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, leaveSecretsBehindInEachTransfer)
{
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    for (size_t count = 0; count < 2; ++count) {
        server().onConnection().readHead().sendAndClose(redirection(m_other.url()));
        m_other.onConnection().readHead().send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(messageOf(), "(no error)");
        EXPECT_EQ(m_other.received(count).find("Cookie"), std::string::npos);
    }
}

int applicationsCallback(void* calls, char* /*peerIP*/, char* /*localIP*/, int /*peerPort*/, int /*localPort*/)
{
    ++*static_cast<int*>(calls);
    return CURL_PREREQFUNC_OK;
}

TEST_P(CSafeDefaultsTest, leaveSecretsBehindBesideACallbackOfTheApplication)
{
    int calls = 0;
    request().setOptionPtr(CURLOPT_PREREQFUNCTION, reinterpret_cast<void*>(&applicationsCallback));
    request().setOptionPtr(CURLOPT_PREREQDATA, &calls);
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(calls, 2);
    m_other.join();
    EXPECT_EQ(m_other.received(0).find("Cookie"), std::string::npos);
}

// What is sent and received

TEST_P(CSafeDefaultsTest, sendSmallBodiesUnasked)
{
    request().setSafeDefaults({.expectFrom = 5});
    request().setHTTPMethod("PUT");
    request().setSendDataAsUTF8("1234");
    server().onConnection().readHead().readBytes(4).send(ok(""));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(received().find("Expect"), std::string::npos);
}

// Whether at a mebibyte itself, versions of libcurl differ.
TEST_P(CSafeDefaultsTest, askBeforeBodiesBeyondAMebibyte)
{
    EXPECT_TRUE(asksBefore(size_t{1024} * 1024 + 1));
}

TEST_P(CSafeDefaultsTest, sendBodiesBelowAMebibyteUnasked)
{
    EXPECT_FALSE(asksBefore(size_t{1024} * 1024 - 1));
}

// Newer versions of libcurl ask from a mebibyte on by themselves.
TEST_P(CSafeDefaultsTest, sendBodiesUnaskedThatLibcurlWouldAskAbout)
{
    constexpr size_t size = size_t{1536} * 1024;
    request().setSafeDefaults({.expectFrom = 2LL * 1024 * 1024});
    EXPECT_FALSE(asksBefore(size));
}

TEST_P(CSafeDefaultsTest, letLibcurlAskBeforeLargeBodiesWithoutThatLine)
{
    constexpr size_t size = size_t{1536} * 1024;
    request().setSafeDefaults({.expectFrom = 0});
    EXPECT_TRUE(asksBefore(size));
}

TEST_P(CSafeDefaultsTest, leaveSmallBodiesToLibcurlWithoutThatLine)
{
    request().setSafeDefaults({.expectFrom = 0});
    request().setHTTPMethod("PUT");
    request().setSendDataAsUTF8("1234");
    server().onConnection().readHead().readBytes(4).send(ok(""));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(received().find("Expect") == std::string::npos, support::isLibcurlSince(8, 0));
}

TEST_P(CSafeDefaultsTest, askWhereTheCallerSaysSo)
{
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("Expect", "100-continue");
    request().setCustomHTTPHeaders(headers.get());
    request().setHTTPMethod("PUT");
    request().setSendDataAsUTF8("1234");
    server().onConnection().readHead().readBytes(4).send(ok(""));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_NE(received().find("Expect: 100-continue"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, endABodyThatGrowsBeyondTheBuffer)
{
    request().setSafeDefaults({.maxReceiveBuffer = 1000});
    answer("HTTP/1.1 200 OK\r\n\r\n").sendRepeated(std::string(100, 'x'), 11);
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getDomain(), "curl");
    EXPECT_EQ(error->getCode(), CURLE_FILESIZE_EXCEEDED);
    EXPECT_TRUE(error->getMessage().toUTF8().ends_with(
        " bytes or more, and the default receive buffer takes 1000 (response code: http 200)"))
        << error->what();
    EXPECT_LE(request().getDefaultReceiveBuffer()->getSize(), 1000U);
}

TEST_P(CSafeDefaultsTest, endABodyThatIsAnnouncedAsTooLarge)
{
    answer("HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\nx").readToEnd();
    EXPECT_EQ(messageOf(),
        "Maximum file size exceeded: the body has 67108865 bytes or more, and the default receive buffer takes "
        "67108864 (response code: http 200)");
}

TEST_P(CSafeDefaultsTest, explainWhatIsTooLarge)
{
    request().setSafeDefaults({.maxReceiveBuffer = 10});
    answer(ok("12345678901"));
    const auto error = endOf(server().url("/a?secret"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(norla::explain(*error).toUTF8(),
        "The answer of the server 127.0.0.1:" + port(server())
            + " about '/a' is too large: the body has 11 bytes or more, and at most 10 are taken.");
}

TEST_P(CSafeDefaultsTest, letABodyGrowWithoutThatLine)
{
    request().setSafeDefaults({.maxReceiveBuffer = 0});
    answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n").sendRepeated(std::string(1024 * 1024, 'x'), 65);
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(request().getDefaultReceiveBuffer()->getSize(), size_t{65} * 1024 * 1024);
}

class CCountingSink : public kx::CBase, public virtual norla::IDataSink {
public:
    int write(const unsigned char*, int size, int, const norla::CNetRequest::HeaderMap&) override
    {
        m_size += size;
        return size;
    }

    long long m_size = 0;
};

TEST_P(CSafeDefaultsTest, letASinkOfTheCallersTakeWhatItLikes)
{
    request().setSafeDefaults({.maxReceiveBuffer = 10});
    const auto sink = kx::newObj<CCountingSink>();
    request().setReceiveDataSink(sink.get());
    answer(ok(std::string(100, 'x')));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(sink->m_size, 100);
}

TEST_P(CSafeDefaultsTest, endInterimAnswersWithoutEnd)
{
    request().setSafeDefaults({.maxHeaders = 1000});
    answer("").sendRepeated("HTTP/1.1 103 Early Hints\r\nA: " + std::string(71, 'x') + "\r\n\r\n", 20);
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(error->getMessage().toUTF8().find("Maximum file size exceeded: the header and reply lines of the "
                                                "transfer have 1038 bytes and more, and may have 1000"),
        0U)
        << error->what();
}

TEST_P(CSafeDefaultsTest, countTheHeadersOfRedirects)
{
    request().setSafeDefaults({.maxHeaders = 1000});
    auto& script = redirectTo("/next");
    for (int count = 2; count <= 10; ++count)
        script.readHead().send(redirection("/next\r\nA: " + std::string(100, 'x')));
    script.readToEnd();
    const auto error = endOf(server().url());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_FILESIZE_EXCEEDED) << error->what();
}

TEST_P(CSafeDefaultsTest, countTheHeadersOfEachTransferAnew)
{
    request().setSafeDefaults({.maxHeaders = 1000});
    answer(ok("1", "A: " + std::string(600, 'x') + "\r\nConnection: close\r\n"));
    answer(ok("2", "A: " + std::string(600, 'x') + "\r\nConnection: close\r\n"));
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(messageOf(), "(no error)");
}

TEST_P(CSafeDefaultsTest, endRepliesOfOtherProtocolsThatAreTooMany)
{
    request().setSafeDefaults({.maxHeaders = 1000});
    EXPECT_EQ(codeOfFTPReplies(11), CURLE_FILESIZE_EXCEEDED);
}

TEST_P(CSafeDefaultsTest, endRepliesBeyondAMebibyte)
{
    // The older libcurl ends them itself, sooner.
    const int expected = support::isLibcurlSince(8, 0) ? CURLE_FILESIZE_EXCEEDED : CURLE_RECV_ERROR;
    EXPECT_EQ(codeOfFTPReplies(11'000), expected);
}

TEST_P(CSafeDefaultsTest, letRepliesComeWithoutThatLine)
{
    request().setSafeDefaults({.maxHeaders = 0});
    EXPECT_EQ(codeOfFTPReplies(1000), CURLE_LOGIN_DENIED);
}

// What an answer means

TEST_P(CSafeDefaultsTest, judgeAnAddressInCapitals)
{
    answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(messageOf(server().url("/", "HTTP")), "HTTP response code said error (response code: http 404)");
}

TEST_P(CSafeDefaultsTest, judgeAnAddressWithoutAScheme)
{
    answer("HTTP/1.1 404 No\r\nServer: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(
        messageOf("127.0.0.1:" + port(server()) + "/"), "HTTP response code said error (response code: http 404)");
    EXPECT_EQ(request().getResponseCodeDomain(), "http");
    EXPECT_EQ(header("server"), "x");
}

TEST_P(CSafeDefaultsTest, judgeAHostWhoseNameBeginsLikeAScheme)
{
    request().setProxy(kx::String::fromUTF8(server().url("")));
    answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(messageOf("httphost/x"), "HTTP response code said error (response code: http 404)");
}

TEST_P(CSafeDefaultsTest, judgeByTheTextWithoutThatLine)
{
    request().setSafeDefaults({.judgeByProtocol = false});
    answer("HTTP/1.1 404 No\r\nServer: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(messageOf("127.0.0.1:" + port(server()) + "/"), "(no error)");
    EXPECT_EQ(request().getResponseCodeDomain(), "");
    EXPECT_EQ(header("server"), "(missing)");
}

TEST_P(CSafeDefaultsTest, takeNoAnswerThatBreaksOffInItsHeader)
{
    server().onConnection().readHead().sendAndClose("HTTP/1.1 200 OK\r\nServer: x\r\nContent-");
    EXPECT_EQ(messageOf(server().url("/")),
        "Transferred a partial file: the connection was closed within the header of the answer");
}

TEST_P(CSafeDefaultsTest, takeNoAnswerThatBreaksOffBehindAHeaderLine)
{
    server().onConnection().readHead().sendAndClose("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
    EXPECT_EQ(messageOf(server().url("/")),
        "Transferred a partial file: the connection was closed within the header of the answer");
}

TEST_P(CSafeDefaultsTest, takeABrokenAnswerAsLibcurlDoesWithoutThatLine)
{
    request().setSafeDefaults({.judgeByProtocol = false});
    server().onConnection().readHead().sendAndClose("HTTP/1.1 200 OK\r\nContent-");
    EXPECT_EQ(messageOf(server().url("/")), "(no error)");
}

TEST_P(CSafeDefaultsTest, takeTrailersBehindABody)
{
    answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nTrailer: x\r\n\r\n");
    EXPECT_EQ(messageOf(server().url("/")), "(no error)");
}

TEST_P(CSafeDefaultsTest, judgeEachTransferAnew)
{
    answer(ok("good"));
    EXPECT_EQ(messageOf("127.0.0.1:" + port(server()) + "/"), "(no error)");
    EXPECT_EQ(request().getResponseCodeDomain(), "http");
    request().setURL("host/x");
    EXPECT_EQ(request().getResponseCodeDomain(), "");
    m_other.onConnection().send("530 no\r\n");
    const auto error = endOf("ftp://127.0.0.1:" + port(m_other) + "/file");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getProps().get("responseCodeDomain"), "ftp");
}

TEST_P(CSafeDefaultsTest, doNotJudgeByWhatWasSpokenInAnEarlierTransfer)
{
    const support::CRefusedPort refused;
    const std::string url = "127.0.0.1:" + port(server()) + "/";
    answer(ok("good", "Connection: close\r\n"));
    EXPECT_EQ(messageOf(url), "(no error)");
    request().setProxy(kx::String::fromUTF8("127.0.0.1:" + std::to_string(refused.getPort())));
    EXPECT_NE(messageAgain(), "(no error)");
    EXPECT_EQ(request().getResponseCodeDomain(), "");
}

TEST_P(CSafeDefaultsTest, understandLinesThatEndInALineFeedAlone)
{
    answer("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nX-Last: value\n\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n");
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(body(), "abc");
    EXPECT_EQ(header("x-last"), "value");
    EXPECT_EQ(header("x-trailer"), "(missing)");
}

TEST_P(CSafeDefaultsTest, understandThemAsEverWithoutThatLine)
{
    request().setSafeDefaults({.judgeByProtocol = false});
    answer("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nX-Last: value\n\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n");
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(header("x-last"), "value ");
    EXPECT_EQ(header("x-trailer"), "1");
}

// Their beginning and end

TEST_P(CSafeDefaultsTest, endAtAReset)
{
    request().reset();
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send("HTTP/1.1 200 OK\nA: 1\n\n");
    EXPECT_EQ(messageOf(), "(no error)");
    EXPECT_EQ(header("a"), "1 ");
    m_other.join();
    EXPECT_NE(m_other.received(0).find("Cookie: session=secret"), std::string::npos);
}

TEST_P(CSafeDefaultsTest, judgeNothingAfterAReset)
{
    request().reset();
    answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(messageOf("127.0.0.1:" + port(server()) + "/"), "(no error)");
}

TEST_P(CSafeDefaultsTest, holdForTheSecondAttemptOfATransferThatDemandsTLS)
{
    request().setProxy(kx::String::fromUTF8(server().url("")));
    answer(ok("1")).readToEnd();
    server().onConnection().readToEnd();
    EXPECT_EQ(messageOf("ftp://somewhere.invalid/file"), "(no error)");
    request().setFTPUseSSL(CURLUSESSL_ALL);
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    const auto error = end();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_USE_SSL_FAILED) << error->what();
    EXPECT_EQ(received(1), "");
}

TEST_P(CSafeDefaultsTest, mayBeSetLast)
{
    request().reset();
    request().setURL(kx::String::fromUTF8(server().url()));
    const auto headers = kx::newObj<norla::CNetHeaders>();
    headers->add("X-Api-Key", "secret");
    request().setCustomHTTPHeaders(headers.get());
    request().setOptionString(CURLOPT_COOKIE, "session=secret");
    request().setSafeDefaults();
    redirectTo(m_other.url());
    m_other.onConnection().readHead().send(ok("good"));
    EXPECT_EQ(messageOf(), "(no error)");
    m_other.join();
    EXPECT_EQ(m_other.received(0).find("secret"), std::string::npos);
}

} // namespace
