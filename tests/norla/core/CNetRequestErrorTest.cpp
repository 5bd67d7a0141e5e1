// What a person is told when a transfer fails.
#include "kx/base/CInvalidArgError.h"
#include "kx/text/numbers.h"
#include "norla/core/explain.h"
#include "tests/curlcalls/CCurlCalls.h"
#include "tests/norla/core/CRequestFixture.h"
#include "tests/support/CFewDescriptors.h"
#include "tests/support/CLogRecorder.h"
#include "tests/support/CRefusedPort.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/errorOf.h"
#include "tests/support/libcurlWords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

using HeaderMap = norla::CNetRequest::HeaderMap;
using Map = kx::TMap<kx::String, kx::String>;

kx::String messageOf(const std::string& body, const HeaderMap& headers = {})
{
    return norla::CNetRequest::getServerErrorMessageFromResponseData(
        reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()), headers);
}

const HeaderMap html = {{"content-type", "text/html; charset=utf-8"}};

TEST(ServerErrorMessageTest, isThePlainBodyUnchanged)
{
    EXPECT_EQ(messageOf("  a <b>\n\n c  "), "  a <b>\n\n c  ");
}

TEST(ServerErrorMessageTest, isTheTextOfHTML)
{
    EXPECT_EQ(messageOf("<h1>Not <b>here</b></h1>", html), "Not here");
}

TEST(ServerErrorMessageTest, knowsHTMLByItsTag)
{
    EXPECT_EQ(messageOf("<html><p>Not here</p></html>"), "Not here");
}

TEST(ServerErrorMessageTest, knowsHTMLByTheBeginningOfItsType)
{
    EXPECT_EQ(messageOf("<p>x</p>", {{"content-type", "application/text/html"}}), "<p>x</p>");
}

TEST(ServerErrorMessageTest, knowsHTMLInLowerCaseAlone)
{
    EXPECT_EQ(messageOf("<p>x</p>", {{"content-type", "TEXT/HTML"}}), "<p>x</p>");
    EXPECT_EQ(messageOf("<p>x</p>", {{"content-type", "text/HTML; charset=utf-8"}}), "<p>x</p>");
    EXPECT_EQ(messageOf("<HTML><p>x</p></HTML>"), "<HTML><p>x</p></HTML>");
    EXPECT_EQ(messageOf("<Html>x"), "<Html>x");
}

TEST(ServerErrorMessageTest, normalisesTheWhiteSpaceOfHTML)
{
    EXPECT_EQ(messageOf(" <p>a\t\t b</p>  \n \n\n  <p>c</p> \n", html), "a b\nc");
}

TEST(ServerErrorMessageTest, keepsAnOpenBracketWithoutACloseOne)
{
    EXPECT_EQ(messageOf("<p>a < b", html), "a < b");
}

TEST(ServerErrorMessageTest, cutsFromTheFirstOpenBracketToTheNextCloseOne)
{
    EXPECT_EQ(messageOf("a<<b>c>d", html), "ac>d");
}

TEST(ServerErrorMessageTest, takesTheFirst4096Bytes)
{
    EXPECT_EQ(messageOf(std::string(5000, 'x')).size(), 4096u);
}

TEST(ServerErrorMessageTest, leavesOutACharacterThatTheLimitCutsInTwo)
{
    EXPECT_EQ(messageOf(std::string(4095, 'x') + "\xC3\xBC" + "more"), kx::String(std::wstring(4095, L'x')));
    EXPECT_EQ(messageOf(std::string(4093, 'x') + "\xF0\x9F\x9A\x80" + "more"), kx::String(std::wstring(4093, L'x')));
    EXPECT_EQ(
        messageOf(std::string(4094, 'x') + "\xC3\xBC" + "more"), kx::String(std::wstring(4094, L'x') + L"\u00FC"));
}

TEST(ServerErrorMessageTest, isEmptyForABodyThatIsNotUTF8)
{
    EXPECT_EQ(messageOf("caf\xE9"), "");
}

TEST(ServerErrorMessageTest, isEmptyForAnEmptyBody)
{
    EXPECT_EQ(norla::CNetRequest::getServerErrorMessageFromResponseData(nullptr, 0, {}), "");
}

class CNetRequestErrorTest : public CRequestFixture {
protected:
    /// libcurl's error buffer of the request.
    char* errorBuffer()
    {
        support::CCurlCalls calls;
        request().setDefaultOptions();
        return static_cast<char*>(calls.pointerOf(CURLOPT_ERRORBUFFER));
    }

    /// A mail server that answers everything up to the sender, which it refuses in two lines.
    support::CScript& refuseSender()
    {
        return server()
            .onConnection()
            .send("220 hello\r\n")
            .readUntil("\r\n")
            .send("250 ok\r\n")
            .readUntil("\r\n")
            .send("550-no\r\n550 really not\r\n");
    }

    support::CScript& answerHelp()
    {
        return server()
            .onConnection()
            .send("220 hello\r\n")
            .readUntil("\r\n")
            .send("250 ok\r\n")
            .readUntil("HELP\r\n")
            .send("214 help\r\n")
            .readUntil("QUIT\r\n");
    }

    support::CScript& takeMail()
    {
        return server()
            .onConnection()
            .send("220 hello\r\n")
            .readUntil("\r\n")
            .send("250 ok\r\n")
            .readUntil("\r\n")
            .send("250 sender\r\n")
            .readUntil("\r\n")
            .send("250 recipient\r\n")
            .readUntil("DATA\r\n")
            .send("354 go on\r\n")
            .readUntil(".\r\n")
            .send("250 taken\r\n");
    }

    void setRecipient()
    {
        const auto recipients = kx::newObj<norla::CNetStringList>();
        recipients->add("to@b.invalid");
        request().keepObject(recipients.get());
        request().setOptionPtr(CURLOPT_MAIL_RCPT, recipients->getCurlList());
    }

    kx::P<kx::CError> failureOfMail(const kx::String& text = "text")
    {
        request().setURL(kx::String::fromUTF8(server().url("", "smtp")));
        request().setOptionString(CURLOPT_MAIL_FROM, "a@b.invalid");
        request().setUpload(true);
        request().setSendDataAsUTF8(text);
        return failure();
    }

    kx::P<kx::CError> thrown(CURLcode code, const kx::String& domain, int responseCode, const kx::String& message)
    {
        try {
            request().throwError(code, domain, responseCode, message);
        } catch (const norla::CCURLError& error) {
            return error.clone();
        }
        return nullptr;
    }
};

TEST_F(CNetRequestErrorTest, namesTheServerThatRedirectsToAnAddressThatIsNone)
{
    answer("HTTP/1.1 302 Found\r\nLocation: http://user:secret@host name/\r\nContent-Length: 0\r\n\r\n");
    const auto error = failureOf("/a?secret");
    ASSERT_TRUE(error);
    EXPECT_EQ(norla::explain(*error).toUTF8(),
        "A redirect from the server 127.0.0.1:" + std::to_string(server().getPort())
            + " for '/a' leads to an address that cannot be read.");
}

TEST_F(CNetRequestErrorTest, takesLibcurlsTextWhenThereIsNoMessage)
{
    std::strcpy(errorBuffer(), "what libcurl left");
    EXPECT_EQ(thrown(CURLE_SEND_ERROR, "", -1, "")->getMessage(), "Failed sending data to the peer: what libcurl left");
}

TEST_F(CNetRequestErrorTest, prefersTheMessageItIsGiven)
{
    std::strcpy(errorBuffer(), "what libcurl left");
    EXPECT_EQ(thrown(CURLE_SEND_ERROR, "", -1, "given")->getMessage(), "Failed sending data to the peer: given");
}

// The system's allocator rounds up, to 16 bytes, and leaves no rest that is too small to be used; those of the
// sanitizers tell the size as it was asked for.
TEST_F(CNetRequestErrorTest, hasAnErrorBufferOf10011Bytes)
{
    const size_t size = malloc_usable_size(errorBuffer());
    EXPECT_GE(size, 10'011u);
    EXPECT_LT(size, 10'011u + 48);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_EQ(size, 10'011u);
#endif
}

TEST_F(CNetRequestErrorTest, takesAllOfItsErrorBuffer)
{
    char* const buffer = errorBuffer();
    std::fill_n(buffer, 10'010, 'e');
    buffer[10'010] = 0;
    EXPECT_EQ(request().getErrorMessage(), kx::String(std::wstring(10'010, L'e')));
}

TEST_F(CNetRequestErrorTest, readsTheErrorBufferAsUTF8)
{
    std::strcpy(errorBuffer(), "gr\xC3\xBCn");
    EXPECT_EQ(request().getErrorMessage(), L"gr\u00FCn");
}

TEST_F(CNetRequestErrorTest, logsAnErrorBufferThatIsNotUTF8)
{
    const support::CLogRecorder log;
    std::strcpy(errorBuffer(), "\xFF");
    EXPECT_EQ(request().getErrorMessage(), "");
    EXPECT_EQ(log.lines(),
        std::vector<std::string>{
            "error: A CURL function has failed, but the CURL error buffer does not contain valid UTF8 "
            "data.: Text is not valid UTF-8 at byte 0."});
}

TEST_F(CNetRequestErrorTest, hasNoMemoryForResponseLinesOnlyWhereTheyAreRead)
{
    support::CCurlCalls calls;
    answer(ok("x"));
    calls.fail("curl_slist_append");
    performPath();
    EXPECT_EQ(body(), "x");
    EXPECT_THROW(responseLines(), norla::CCURLError);
    calls.succeed();
    EXPECT_EQ(responseLines(), (std::vector<kx::String>{"HTTP/1.1 200 OK\r\n", "Content-Length: 1\r\n", "\r\n"}));
}

TEST_F(CNetRequestErrorTest, explainsAMailErrorWithoutTheLinesWhenThereIsNoMemoryForThem)
{
    support::CCurlCalls calls;
    answer("HTTP/1.1 500 No\r\nContent-Length: 1\r\n\r\nx");
    EXPECT_TRUE(failureOf());
    calls.fail("curl_slist_append");
    const auto error = support::errorOf([this] { request().throwError(CURLE_RECV_ERROR, "smtp", 550, "lost"); });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->getProps().has("serverMessage"));
}

TEST_F(CNetRequestErrorTest, tellsThatTheResponseCodeCannotBeHad)
{
    support::CCurlCalls calls;
    answer(ok("x"));
    calls.fail("curl_easy_getinfo");
    EXPECT_EQ(failureOf()->getCode(), CURLE_BAD_FUNCTION_ARGUMENT);
    calls.succeed();
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, clearsTheErrorBufferBeforeASetter)
{
    std::strcpy(errorBuffer(), "old");
    request().setUpload(false);
    EXPECT_EQ(request().getErrorMessage(), "");
}

TEST_F(CNetRequestErrorTest, clearsTheErrorBufferBeforeAnInformationCall)
{
    std::strcpy(errorBuffer(), "old");
    request().getResponseCode();
    EXPECT_EQ(request().getErrorMessage(), "");
}

TEST_F(CNetRequestErrorTest, clearsTheErrorBufferBeforeATransfer)
{
    std::strcpy(errorBuffer(), "old");
    answer("HTTP/1.1 500 No\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(failureOf()->getMessage(), "HTTP response code said error (response code: http 500)");
}

TEST_F(CNetRequestErrorTest, tellsTheLastReplyOfAMailServer)
{
    refuseSender().closeHard();
    const auto error = failureOfMail();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getMessage(), "Weird server reply: Command failed: 550 (response code: smtp 550)");
    EXPECT_EQ(error->getProps().getMap(),
        (Map{{"responseCode", "550"}, {"responseCodeDomain", "smtp"}, {"serverMessage", "550 really not\r\n"}}));
}

TEST_F(CNetRequestErrorTest, tellsTheReplyToQUITWhenAMailServerAnswersIt)
{
    // libcurl 7.88 says QUIT after a refusal, before it comes back: that reply is the last one then. Newer ones do not
    // show it.
    refuseSender().readUntil("QUIT\r\n").send("221 bye\r\n");
    EXPECT_EQ(failureOfMail()->getProps().get("serverMessage").toUTF8(),
        support::isLibcurlSince(8, 14) ? "550 really not\r\n" : "221 bye\r\n");
}

TEST_F(CNetRequestErrorTest, tellsNoReplyOfAMailServerWithoutACode)
{
    refuseSender().closeHard();
    failureOfMail();
    EXPECT_TRUE(thrown(CURLE_SEND_ERROR, "smtp", 1, "m")->getProps().has("serverMessage"));
    EXPECT_FALSE(thrown(CURLE_SEND_ERROR, "smtp", 0, "m")->getProps().has("serverMessage"));
}

TEST_F(CNetRequestErrorTest, failsWhenLibcurlAsksForHelpInPlaceOfSendingAMail)
{
    answerHelp();
    const auto error = failureOfMail();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_SEND_ERROR);
    EXPECT_EQ(error->getMessage(), "Failed sending data to the peer: the message has no recipients and was not sent");
    EXPECT_EQ(error->getProps().getMap(), (Map{{"responseCodeDomain", "smtp"}}));
}

TEST_F(CNetRequestErrorTest, failsWithoutRecipientsAlsoAfterAMailThatWasSent)
{
    takeMail().readUntil("HELP\r\n").send("214 help\r\n").readUntil("QUIT\r\n");
    setRecipient();
    EXPECT_EQ(failureOfMail(), nullptr);
    request().setOptionPtr(CURLOPT_MAIL_RCPT, nullptr);
    EXPECT_NE(failureOfMail(), nullptr);
}

TEST_F(CNetRequestErrorTest, asksAMailServerForHelpAfterAResetThatForgotTheUpload)
{
    answerHelp();
    request().setUpload(true);
    request().reset();
    request().setURL(kx::String::fromUTF8(server().url("", "smtp")));
    EXPECT_EQ(failure(), nullptr);
    EXPECT_EQ(body(), "214 help\r\n");
}

TEST_F(CNetRequestErrorTest, sendsAnEmptyMailWithoutData)
{
    takeMail().readUntil("QUIT\r\n");
    setRecipient();
    request().setURL(kx::String::fromUTF8(server().url("", "smtp")));
    request().setUpload(true);
    EXPECT_EQ(failure(), nullptr);
}

TEST_F(CNetRequestErrorTest, sendsAnEmptyMailWhoseSizeIsKnown)
{
    takeMail().readUntil("QUIT\r\n");
    setRecipient();
    EXPECT_EQ(failureOfMail(""), nullptr);
}

TEST_F(CNetRequestErrorTest, asksAMailServerForHelpWhenNoMailIsMeant)
{
    answerHelp();
    request().setURL(kx::String::fromUTF8(server().url("", "smtp")));
    EXPECT_EQ(failure(), nullptr);
    EXPECT_EQ(body(), "214 help\r\n");
}

TEST_F(CNetRequestErrorTest, tellsNoBodyForAnotherDomain)
{
    answer(ok("a body"));
    performPath();
    EXPECT_FALSE(thrown(CURLE_SEND_ERROR, "ftp", 550, "m")->getProps().has("serverMessage"));
    EXPECT_EQ(thrown(CURLE_SEND_ERROR, "http", 500, "m")->getProps().get("serverMessage"), "a body");
}

TEST_F(CNetRequestErrorTest, readsAnHTMLErrorPage)
{
    answer("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 17\r\n\r\n<h1>Not here</h1>");
    EXPECT_EQ(failureOf()->getProps().get("serverMessage"), "Not here");
}

TEST_F(CNetRequestErrorTest, readsTheBeginningOfALongErrorBody)
{
    const std::string body = std::string(4095, 'x') + "\xC3\xBC" + std::string(100'000, 'y');
    answer("HTTP/1.1 500 No\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(failureOf()->getProps().get("serverMessage"), kx::String(std::wstring(4095, L'x')));
}

TEST_F(CNetRequestErrorTest, namesTheHostAndThePortThatRefuse)
{
    const support::CRefusedPort refused;
    const kx::String port = kx::toString(refused.getPort());
    request().setURL("http://127.0.0.1:" + port + "/");
    const auto error = failure();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_COULDNT_CONNECT);
    EXPECT_TRUE(error->getMessage().toUTF8().starts_with(
        support::libcurlSays("Couldn't connect to server: Failed to connect to 127.0.0.1 port " + port.toUTF8())))
        << error->getMessage();
    EXPECT_EQ(error->getProps().getMap(), (Map{{"responseCodeDomain", "http"}}));
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, namesTheHostThatIsUnknown)
{
    request().setURL("http://unknown.invalid/");
    const auto error = failure();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getMessage().toUTF8(),
        support::libcurlSays("Couldn't resolve host name: Could not resolve host: unknown.invalid"));
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, namesTheProxyThatIsUnknown)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("proxy.invalid:1");
    const std::string message = failure()->getMessage().toUTF8();
    EXPECT_TRUE(support::libcurlSaysOfUnknownProxy("proxy.invalid").contains(message)) << message;
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyOfAnUnknownScheme)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("htp://user:secret@h:1");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:1'"));
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyWithoutAScheme)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("user:sec@ret@h:99999");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't resolve proxy name: Unsupported proxy syntax in '***@h:99999'"));
}

TEST_F(CNetRequestErrorTest, hidesAProxysPasswordThatHoldsTheEndOfAScheme)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("user:sec://ret@h:99999");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't resolve proxy name: Unsupported proxy syntax in '***@h:99999'"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyThatIsTooLongForTheMessage)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("htp://user:" + kx::String(std::wstring(300, L's')) + "@h:1");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyThatIsSetAsAnOption)
{
    request().setURL("http://unknown.invalid/");
    request().setOptionString(CURLOPT_PROXY, "htp://user:secret@h:1");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:1'"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAPreProxy)
{
    request().setURL("http://unknown.invalid/");
    request().setOptionString(CURLOPT_PRE_PROXY, "htp://user:secret@h:1");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:1'"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyBeforeWhichThereIsAnother)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("htp://user:secret@h:1");
    request().setOptionString(CURLOPT_PRE_PROXY, "socks5://other:login@h:2");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:1'"));
}

TEST_F(CNetRequestErrorTest, hidesThePasswordOfAProxyAmongTwoOfTheSameUser)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("http://service-account-x:short@h:1");
    request().setOptionString(CURLOPT_PRE_PROXY, "htp://service-account-x:longer-secret@h:2");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:2'"));
}

TEST_F(CNetRequestErrorTest, stillHidesTheLoginOfAProxyWhoseSuccessorWasRefused)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("htp://user:secret@h:1");
    const kx::String cut(std::wstring(L"h\0", 2));
    EXPECT_THROW(request().setProxy(cut), kx::CInvalidArgError);
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:1'"));
}

/// A proxy that libcurl takes from the environment, as long as this lives.
class CProxyInEnvironment {
public:
    explicit CProxyInEnvironment(const char* proxy) { setenv("http_proxy", proxy, 1); }
    CProxyInEnvironment(const CProxyInEnvironment&) = delete;
    CProxyInEnvironment& operator=(const CProxyInEnvironment&) = delete;
    ~CProxyInEnvironment() { unsetenv("http_proxy"); }
};

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyInTheEnvironment)
{
    const CProxyInEnvironment proxy("htp://user:secret@h:1");
    request().setURL("http://unknown.invalid/");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://***@h:1'"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyInTheEnvironmentWhosePasswordHoldsTheSignOfItsEnd)
{
    const CProxyInEnvironment proxy("user:sec@ret'@h:99999");
    request().setURL("http://unknown.invalid/");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't resolve proxy name: Unsupported proxy syntax in '***@h:99999'"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyInTheEnvironmentWithoutAScheme)
{
    const CProxyInEnvironment proxy("user:sec@ret@h:99999");
    request().setURL("http://unknown.invalid/");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't resolve proxy name: Unsupported proxy syntax in '***@h:99999'"));
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyInTheEnvironmentThatIsTooLongForTheMessage)
{
    for (const std::string scheme : {"htp://", ""}) {
        const CProxyInEnvironment proxy((scheme + "user:" + std::string(300, 's') + "@h:99999").c_str());
        request().setURL("http://unknown.invalid/");
        const std::string message = failure()->getMessage().toUTF8();
        EXPECT_NE(message.find("Unsupported proxy syntax in '" + scheme + "***"), std::string::npos) << message;
        EXPECT_EQ(message.find("ss"), std::string::npos) << message;
    }
}

TEST_F(CNetRequestErrorTest, hidesTheLoginOfAProxyInTheEnvironmentWhosePasswordHoldsTheEndOfAScheme)
{
    const CProxyInEnvironment proxy("user:sec://ret@h:99999");
    request().setURL("http://unknown.invalid/");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't resolve proxy name: Unsupported proxy syntax in '***@h:99999'"));
}

TEST_F(CNetRequestErrorTest, showsAProxyInTheEnvironmentWithoutALoginAsItIs)
{
    const CProxyInEnvironment proxy("htp://h:1");
    request().setURL("http://unknown.invalid/");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://h:1'"));
}

TEST_F(CNetRequestErrorTest, showsAProxyWithoutALoginAsItIs)
{
    request().setURL("http://unknown.invalid/");
    request().setProxy("htp://h:1");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Couldn't connect to server: Unsupported proxy scheme for 'htp://h:1'"));
}

TEST_F(CNetRequestErrorTest, refusesAURLWithABlank)
{
    const auto error = failureOf("/a b");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_URL_MALFORMAT);
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, refusesAnUnknownScheme)
{
    request().setURL("gopherus://h/");
    EXPECT_EQ(failure()->getMessage().toUTF8(),
        support::libcurlSays("Unsupported protocol: Protocol \"gopherus\" not supported or disabled in libcurl"));
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, endsATransferThatTakesTooLong)
{
    server().onConnection().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello").stall();
    request().setFullRequestTimeout(kx::CTimeSpan::fromMilliseconds(200));
    const auto error = failureOf();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getCode(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(error->getMessage().startsWith("Timeout was reached: Operation timed out after "))
        << error->getMessage();
    EXPECT_TRUE(error->getMessage().endsWith(" milliseconds with 5 out of 10 bytes received (response code: http 200)"))
        << error->getMessage();
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, endsATransferThatIsTooSlow)
{
    server().onConnection().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello").stall();
    request().setLowSpeedLimit(1000, kx::CTimeSpan::fromSeconds(1));
    const auto error = failureOf();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getMessage(),
        "Timeout was reached: Operation too slow. Less than 1000 bytes/sec transferred the last 1 seconds (response "
        "code: http "
        "200)");
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, endsAConnectionThatTakesTooLong)
{
    // The server takes the connection but never says a word of TLS, which counts as connecting.
    server().onConnection().stall();
    request().setURL(kx::String::fromUTF8(server().url("/", "https")));
    request().setConnectTimeout(kx::CTimeSpan::fromMilliseconds(200));
    EXPECT_EQ(failure()->getCode(), CURLE_OPERATION_TIMEDOUT);
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, survivesAnEmptyAnswer)
{
    server().onConnection().readHead();
    EXPECT_EQ(failureOf()->getMessage(), "Server returned nothing (no headers, no data): Empty reply from server");
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, survivesAResetInTheHeader)
{
    server().onConnection().readHead().send("HTTP/1.1 200 OK\r\nX-").reset();
    EXPECT_EQ(failureOf()->getCode(), CURLE_RECV_ERROR);
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, survivesAResetInTheBody)
{
    server().onConnection().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello").reset();
    EXPECT_EQ(failureOf()->getCode(), CURLE_RECV_ERROR);
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, survivesAResetDuringAnUpload)
{
    norla::CNetRequest::Buffer large(16u << 20);
    std::memset(large.getData(), 'x', large.getSize());
    server().onConnection().readHead().readBytes(100'000).reset();
    request().setSendDataBuffer(&large);
    request().setHTTPMethod("PUT");
    const auto error = failureOf();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->getCode() == CURLE_SEND_ERROR || error->getCode() == CURLE_RECV_ERROR) << error->getMessage();
    expectGoodTransfer();
}

class CTLSFaultTest : public CNetRequestErrorTest {
protected:
    CTLSFaultTest()
        : m_large(16u << 20)
    {
        std::memset(m_large.getData(), 'x', m_large.getSize());
        request().setSSLVerifyPeer(false);
    }

    support::CScript& onTLSConnection()
    {
        const auto& certificates = support::CTestCertificates::get();
        return server().onConnection().startTLS(certificates.serverCertificate(), certificates.serverKey());
    }

    kx::P<kx::CError> failureOfUpload()
    {
        request().setURL(kx::String::fromUTF8(server().url("/", "https")));
        request().setSendDataBuffer(&m_large);
        request().setHTTPMethod("PUT");
        return failure();
    }

private:
    norla::CNetRequest::Buffer m_large;
};

TEST_F(CTLSFaultTest, survivesAPeerThatClosesWhileWeWrite)
{
    onTLSConnection().readHead().readBytes(100'000).closeHard();
    EXPECT_NE(failureOfUpload(), nullptr);
    expectGoodTransfer();
}

TEST_F(CTLSFaultTest, survivesAPeerThatResetsWhileWeWrite)
{
    onTLSConnection().readHead().readBytes(100'000).reset();
    EXPECT_NE(failureOfUpload(), nullptr);
    expectGoodTransfer();
}

TEST_F(CTLSFaultTest, survivesAPeerThatClosesInTheHandshake)
{
    server().onConnection().readBytes(10).closeHard();
    request().setURL(kx::String::fromUTF8(server().url("/", "https")));
    EXPECT_EQ(failure()->getCode(), CURLE_SSL_CONNECT_ERROR);
    expectGoodTransfer();
}

TEST_F(CTLSFaultTest, survivesAPeerThatDoesNotSpeakTLS)
{
    server().onConnection().readBytes(10).send("HTTP/1.1 400 Bad Request\r\n\r\n");
    request().setURL(kx::String::fromUTF8(server().url("/", "https")));
    const auto error = failure();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->getMessage().startsWith("SSL connect error: ")) << error->getMessage();
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, survivesAnAnswerThatIsNotHTTP)
{
    server().onConnection().readHead().send("SSH-2.0-OpenSSH\r\n");
    EXPECT_EQ(failureOf()->getMessage(), "Unsupported protocol: Received HTTP/0.9 when not allowed");
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, survivesBrokenChunks)
{
    answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n");
    EXPECT_EQ(failureOf()->getCode(), CURLE_RECV_ERROR);
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, endsAnEndlessHeader)
{
    server()
        .onConnection()
        .readHead()
        .send("HTTP/1.1 200 OK\r\n")
        .sendRepeated("X-A: " + std::string(1000, 'v') + "\r\n", 2000);
    const auto error = failureOf();
    ASSERT_NE(error, nullptr);
    expectGoodTransfer();
}

TEST_F(CNetRequestErrorTest, neverShowsThePassword)
{
    answer("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    request().setUserName("me");
    request().setUserPassword("s3cret");
    const auto error = failureOf();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getMessage().find("s3cret"), kx::String::npos);
}

TEST_F(CNetRequestErrorTest, saysThatItIsTheProgramThatMayHaveNoMoreConnections)
{
    answer(ok(""));
    performPath("/a"); // for a sanitizer, which needs descriptors when it meets a type for the first time
    useNewRequest();
    kx::P<kx::CError> error;
    {
        const support::CFewDescriptors few(0);
        error = failureOf("/a");
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->getMessage().endsWith("; Too many open files")) << error->what();
    EXPECT_EQ(norla::explain(*error),
        kx::String::fromUTF8("No connection to the server 127.0.0.1:" + std::to_string(server().getPort())
            + " can be made from here for '/a': Too many open files."));
}

} // namespace
