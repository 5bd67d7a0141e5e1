// What a request tells of its last transfer.
#include "norla/async/CAsyncNetRequestManager.h"
#include "norla/core/CTransferInfo.h"
#include "tests/norla/core/CRequestFixture.h"
#include "tests/support/errorOf.h"

namespace {

using norla::CTransferInfo;
using norla::TransferPhase;

class CNetRequestInfoTest : public CRequestFixture {
protected:
    CTransferInfo info() { return request().getTransferInfo(); }

    static norla::CFailureDetails detailsOf(const kx::P<kx::CError>& error)
    {
        const auto* const failure = dynamic_cast<const norla::CCURLError*>(error.get());
        return failure ? failure->getDetails() : norla::CFailureDetails();
    }

    std::string hostText() { return "127.0.0.1:" + std::to_string(server().getPort()); }

    /// All texts of the details.
    static std::string textsOf(const norla::CFailureDetails& details)
    {
        return (details.limitText + "|" + details.host + "|" + details.path + "|" + details.url + "|" + details.address
            + "|" + details.proxy + "|" + details.ftpReply)
            .toUTF8();
    }

    void performInBackground() { performInBackground(server().url()); }

    void performInBackground(const std::string& url)
    {
        norla::CAsyncNetRequestManager manager;
        request().setURL(kx::String::fromUTF8(url));
        manager.addRequest(&request());
        while (!request().isAsyncDone()) {
            manager.waitForEvents(100);
            manager.handleEvents(nullptr);
        }
    }
};

TEST_F(CNetRequestInfoTest, isEmptyBeforeTheFirstTransfer)
{
    EXPECT_EQ(info().phase, TransferPhase::Unknown);
    EXPECT_EQ(info().url, "");
}

TEST_F(CNetRequestInfoTest, isThereAfterASuccess)
{
    answer(ok("hello"));
    performPath("/a");
    EXPECT_EQ(info().bytesDown, 5);
    EXPECT_EQ(info().url.toUTF8(), server().url("/a"));
    EXPECT_TRUE(info().times.firstByte);
}

TEST_F(CNetRequestInfoTest, isThereAfterAFailure)
{
    answer("HTTP/1.1 404 No\r\nContent-Length: 4\r\n\r\nhalf");
    EXPECT_TRUE(failureOf("/a"));
    EXPECT_EQ(info().bytesDown, 4);
    EXPECT_EQ(info().phase, TransferPhase::Receiving);
}

TEST_F(CNetRequestInfoTest, leavesTheErrorTextAlone)
{
    answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf");
    performInBackground();
    const kx::String message = request().getErrorMessage();
    EXPECT_NE(message, "");
    EXPECT_EQ(info().bytesDown, 4);
    EXPECT_EQ(request().getErrorMessage(), message);
}

TEST_F(CNetRequestInfoTest, isThereInTheBackgroundBehindItsEnd)
{
    answer(ok("hello"));
    performInBackground();
    EXPECT_EQ(info().bytesDown, 5);
    EXPECT_EQ(info().remotePort, server().getPort());
    EXPECT_EQ(info().protocol, "http/1.1");
    EXPECT_FALSE(info().isConnectionReused);
    EXPECT_TRUE(info().times.connect);
}

TEST_F(CNetRequestInfoTest, isForgottenByAReset)
{
    answer(ok("hello"));
    performPath();
    request().reset();
    EXPECT_EQ(info().phase, TransferPhase::Unknown);
    EXPECT_EQ(info().bytesDown, 0);
    EXPECT_EQ(info().url, "");
}

TEST_F(CNetRequestInfoTest, startsAnewWithEachTransfer)
{
    answer(ok("hello")).readHead().send(ok(""));
    performPath("/a");
    performPath("/b");
    EXPECT_EQ(info().bytesDown, 0);
    EXPECT_TRUE(info().isConnectionReused);
    EXPECT_EQ(info().url.toUTF8(), server().url("/b"));
}

TEST_F(CNetRequestInfoTest, startsAnewInTheBackground)
{
    answer("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n").readHead().send(ok("")).close();
    performPath("/a");
    EXPECT_EQ(info().redirects, 1);
    answer(ok(""));
    performInBackground();
    EXPECT_EQ(info().redirects, 0);
}

TEST_F(CNetRequestInfoTest, failureNamesHostPathAndAddressWithoutSecrets)
{
    answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf");
    request().setURL(kx::String::fromUTF8("http://bob:secret@" + hostText() + "/a/b?token#c"));
    const auto details = detailsOf(failure());
    EXPECT_EQ(details.phase, TransferPhase::Receiving);
    EXPECT_EQ(details.host.toUTF8(), hostText());
    EXPECT_EQ(details.path, "/a/b");
    EXPECT_EQ(details.address.toUTF8(), hostText());
    EXPECT_EQ(details.limit, norla::TransferLimit::None);
}

TEST_F(CNetRequestInfoTest, failureInTheBackgroundNamesNoSecrets)
{
    answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf");
    performInBackground("http://bob:secret@" + hostText() + "/a?token#c");
    const auto error = support::errorOf([this] { request().checkAsyncResult(); });
    EXPECT_EQ(textsOf(detailsOf(error)), "|" + hostText() + "|/a||" + hostText() + "||");
}

TEST_F(CNetRequestInfoTest, failureNamesNoLoginOfAnFTPServer)
{
    server()
        .onConnection()
        .send("220 hello\r\n")
        .readUntil("\r\n")
        .send("331 password\r\n")
        .readUntil("\r\n")
        .send("530 Not you\r\n");
    request().setURL(kx::String::fromUTF8("ftp://bob:secret@" + hostText() + "/a"));
    EXPECT_EQ(textsOf(detailsOf(failure())), "|" + hostText() + "|/a||" + hostText() + "||530 Not you");
}

TEST_F(CNetRequestInfoTest, failureNamesNoSecretsOfARedirect)
{
    answer("HTTP/1.1 302 Found\r\nLocation: http://bob:secret@127.0.0.1:1/b?token\r\nContent-Length: 0\r\n\r\n");
    auto details = detailsOf(failureOf());
    details.address = {}; // of the connection before
    EXPECT_EQ(textsOf(details), "|127.0.0.1:1|/b||||");
}

TEST_F(CNetRequestInfoTest, limitNamesNoSecrets)
{
    server().onConnection().readHead().stall();
    request().setFullRequestTimeout(kx::CTimeSpan::fromMilliseconds(100));
    request().setURL(kx::String::fromUTF8("http://bob:secret@" + hostText() + "/a?token"));
    EXPECT_EQ(detailsOf(failure()).limitText.toUTF8(),
        "The transfer with " + hostText() + " was not done within 0.1 seconds: the server had not answered.");
}

TEST_F(CNetRequestInfoTest, isThereAfterAFailureInTheBackground)
{
    answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf");
    performInBackground(server().url("/a"));
    EXPECT_TRUE(support::errorOf([this] { request().checkAsyncResult(); }));
    EXPECT_EQ(info().phase, TransferPhase::Receiving);
    ASSERT_TRUE(info().times.connect && info().times.firstByte);
    EXPECT_LE(info().times.connect->getMicroseconds(), info().times.firstByte->getMicroseconds());
    EXPECT_LE(info().times.firstByte->getMicroseconds(), info().times.total.getMicroseconds());
    EXPECT_EQ(info().remoteAddress, "127.0.0.1");
    EXPECT_EQ(info().remotePort, server().getPort());
    EXPECT_EQ(info().url.toUTF8(), server().url("/a"));
}

TEST_F(CNetRequestInfoTest, failureNamesTheHostBehindARedirect)
{
    answer("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/b\r\nContent-Length: 0\r\n\r\n");
    const auto details = detailsOf(failureOf("/a"));
    EXPECT_EQ(details.host, "127.0.0.1:1");
    EXPECT_EQ(details.path, "/b");
    EXPECT_EQ(details.phase, TransferPhase::Connect);
}

TEST_F(CNetRequestInfoTest, statusThatIsAFailureHasDetailsToo)
{
    answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(detailsOf(failureOf("/a")).path, "/a");
}

TEST_F(CNetRequestInfoTest, failureInTheBackgroundHasDetails)
{
    answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n");
    performInBackground();
    request().setURL("http://elsewhere.test/");
    const auto details = detailsOf(support::errorOf([this] { request().checkAsyncResult(); }));
    EXPECT_EQ(details.host.toUTF8(), hostText());
    EXPECT_EQ(details.address.toUTF8(), hostText());
}

TEST_F(CNetRequestInfoTest, urlThatNobodyCanReadIsNotTakenApart)
{
    request().setURL("http://bob:se/cret@host/");
    const auto details = detailsOf(failure());
    EXPECT_EQ(details.host, "");
    EXPECT_EQ(details.path, "");
}

TEST_F(CNetRequestInfoTest, demandThatIsNotMetHasDetails)
{
    server()
        .onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send("500 what?\r\n")
        .readUntil("\r\n")
        .send("500 what?\r\n")
        .readToEnd();
    request().setURL(kx::String::fromUTF8(server().url("/a", "ftp")));
    request().setFTPUseSSL(CURLUSESSL_ALL);
    const auto details = detailsOf(failure());
    EXPECT_EQ(details.phase, TransferPhase::Encryption);
    EXPECT_EQ(details.ftpReply, "500 what?");
}

TEST_F(CNetRequestInfoTest, proxyThatRefusesATunnelTellsItsStatus)
{
    answer("HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n");
    request().setProxy(kx::String::fromUTF8(server().url()));
    request().setURL("https://host.test/");
    const auto details = detailsOf(failure());
    EXPECT_EQ(details.proxyStatus, 403);
    EXPECT_EQ(details.host, "host.test");
}

} // namespace
