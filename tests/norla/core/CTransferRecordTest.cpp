#include "norla/core/CTransferRecord.h"

#include "norla/core/CEasyHandle.h"
#include "norla/core/CSigPipeBlock.h"
#include "tests/curlcalls/CCurlCalls.h"
#include "tests/support/CBusyPort.h"
#include "tests/support/CScriptedServer.h"
#include "tests/support/CTestCertificates.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using norla::CTransferInfo;
using norla::TransferPhase;

/// A record and the handle that it belongs to, told as a request tells it.
class CTransferRecordTest : public testing::Test {
protected:
    CTransferRecordTest()
    {
        m_handle.setNumber(CURLOPT_NOSIGNAL, 1);
        m_handle.set(CURLOPT_HEADERFUNCTION, &takeHeader);
        m_handle.set(CURLOPT_HEADERDATA, this);
        m_handle.set(CURLOPT_WRITEFUNCTION, &drop);
        m_handle.setNumber(CURLOPT_TIMEOUT, 20);
        m_handle.setNumber(CURLOPT_FOLLOWLOCATION, 1);
        m_handle.setText(CURLOPT_PROXY, "");
        m_handle.setText(CURLOPT_CAINFO, support::CTestCertificates::get().caFile().native());
    }

    static size_t takeHeader(char* data, size_t size, size_t count, void* test) noexcept
    {
        auto& self = *static_cast<CTransferRecordTest*>(test);
        self.m_record.noticeLine({data, size * count}, self.m_isHTTP);
        return size * count;
    }

    static size_t drop(char* /*data*/, size_t size, size_t count, void* /*test*/) noexcept { return size * count; }

    CURLcode perform(const std::string& path = "/", const std::string& scheme = "http")
    {
        m_isHTTP = scheme.starts_with("http");
        m_handle.setText(CURLOPT_URL, m_server.url(path, scheme));
        m_record.begin();
        const norla::CSigPipeBlock block;
        const CURLcode result = curl_easy_perform(m_handle.get());
        m_record.end();
        return result;
    }

    /// A transfer that ends after so many milliseconds, whatever comes.
    TransferPhase phaseOfShort(const std::string& path = "/", const std::string& scheme = "http")
    {
        m_handle.setNumber(CURLOPT_TIMEOUT_MS, 300);
        EXPECT_EQ(perform(path, scheme), CURLE_OPERATION_TIMEDOUT);
        return m_record.getPhase();
    }

    CURLcode performMail()
    {
        const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
            curl_slist_append(nullptr, "<them@example.org>"), &curl_slist_free_all);
        m_handle.set(CURLOPT_MAIL_RCPT, recipients.get());
        m_handle.setText(CURLOPT_MAIL_FROM, "<me@example.org>");
        m_handle.setNumber(CURLOPT_UPLOAD, 1);
        m_handle.set(CURLOPT_READFUNCTION, &noBody);
        const CURLcode result = perform("/", "smtp");
        m_handle.setNull(CURLOPT_MAIL_RCPT);
        return result;
    }

    TransferPhase phaseOfMail()
    {
        m_handle.setNumber(CURLOPT_TIMEOUT_MS, 300);
        EXPECT_EQ(performMail(), CURLE_OPERATION_TIMEDOUT);
        return m_record.getPhase();
    }

    static size_t noBody(char* /*buffer*/, size_t /*size*/, size_t /*count*/, void* /*test*/) noexcept { return 0; }

    support::CScript& startTLS()
    {
        const auto& certificates = support::CTestCertificates::get();
        return m_server.onConnection().startTLS(certificates.serverCertificate(), certificates.serverKey());
    }

    static std::string ok(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    static std::string redirectTo(const std::string& url)
    {
        return "HTTP/1.1 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\n\r\n";
    }

    support::CScriptedServer m_server;
    norla::CEasyHandle m_handle;
    norla::CTransferRecord m_record{m_handle};
    bool m_isHTTP = true;
};

TEST_F(CTransferRecordTest, isEmptyBeforeATransferAndWhenForgotten)
{
    EXPECT_EQ(m_record.getInfo().url, "");
    m_server.onConnection().readHead().send(ok("hello"));
    perform();
    EXPECT_NE(m_record.getInfo().url, "");
    m_record.forget();
    const CTransferInfo info = m_record.getInfo();
    EXPECT_EQ(info.url, "");
    EXPECT_EQ(info.phase, TransferPhase::Unknown);
    EXPECT_EQ(info.times.total, kx::CTimeSpan());
    EXPECT_EQ(info.bytesDown, 0);
}

TEST_F(CTransferRecordTest, momentsFollowEachOther)
{
    m_server.onConnection().readHead().send(ok("hello"));
    EXPECT_EQ(perform(), CURLE_OK);
    const CTransferInfo::CTimes times = m_record.getInfo().times;
    ASSERT_TRUE(times.nameLookup && times.connect && times.request && times.firstByte);
    EXPECT_LE(times.nameLookup->getMicroseconds(), times.connect->getMicroseconds());
    EXPECT_LE(times.connect->getMicroseconds(), times.request->getMicroseconds());
    EXPECT_LE(times.request->getMicroseconds(), times.firstByte->getMicroseconds());
    EXPECT_LE(times.firstByte->getMicroseconds(), times.total.getMicroseconds());
    EXPECT_FALSE(times.encryption);
    EXPECT_FALSE(times.redirects);
}

TEST_F(CTransferRecordTest, countsBytesAndAnnouncedSizes)
{
    m_server.onConnection().readHead().readBytes(3).send(ok("hello"));
    m_handle.setText(CURLOPT_COPYPOSTFIELDS, "abc");
    EXPECT_EQ(perform(), CURLE_OK);
    const CTransferInfo info = m_record.getInfo();
    EXPECT_EQ(info.bytesDown, 5);
    EXPECT_EQ(info.bytesUp, 3);
    EXPECT_EQ(info.announcedDown, 5);
    EXPECT_EQ(info.announcedUp, 3);
}

TEST_F(CTransferRecordTest, sizeThatNobodyHasToldIsEmpty)
{
    m_server.onConnection().readHead().send("HTTP/1.0 200 OK\r\n\r\nhello");
    EXPECT_EQ(perform(), CURLE_OK);
    EXPECT_EQ(m_record.getInfo().bytesDown, 5);
    EXPECT_EQ(m_record.getInfo().announcedDown, std::nullopt);
    EXPECT_EQ(m_record.getInfo().protocol, "http/1.0");
}

TEST_F(CTransferRecordTest, whatLibcurlDoesNotTellIsZero)
{
    m_server.onConnection().readHead().readBytes(3).send(ok("hello"));
    m_handle.setText(CURLOPT_COPYPOSTFIELDS, "abc");
    EXPECT_EQ(perform(), CURLE_OK);
    support::CCurlCalls calls;
    calls.fail("curl_easy_getinfo");
    const CTransferInfo info = m_record.getInfo();
    EXPECT_EQ(info.bytesDown, 0);
    EXPECT_EQ(info.bytesUp, 0);
    EXPECT_EQ(info.remotePort, 0);
    EXPECT_EQ(info.times.nameLookup, std::nullopt);
}

TEST_F(CTransferRecordTest, namesServerAndProtocol)
{
    m_server.onConnection().readHead().send(ok(""));
    EXPECT_EQ(perform("/a?b"), CURLE_OK);
    const CTransferInfo info = m_record.getInfo();
    EXPECT_EQ(info.remoteAddress, "127.0.0.1");
    EXPECT_EQ(info.remotePort, m_server.getPort());
    EXPECT_EQ(info.scheme, "http");
    EXPECT_EQ(info.protocol, "http/1.1");
    EXPECT_EQ(info.url.toUTF8(), m_server.url("/a?b"));
    EXPECT_EQ(info.phase, TransferPhase::Receiving);
}

TEST_F(CTransferRecordTest, showsNoLogin)
{
    m_server.onConnection().readHead().send(ok(""));
    m_record.begin();
    m_handle.setText(CURLOPT_URL, "http://bob:secret@127.0.0.1:" + std::to_string(m_server.getPort()) + "/a");
    EXPECT_EQ(curl_easy_perform(m_handle.get()), CURLE_OK);
    m_record.end();
    EXPECT_EQ(m_record.getInfo().url.toUTF8(), m_server.url("/a"));
}

TEST_F(CTransferRecordTest, urlIsThatOfTheTransferWhenAnotherIsSet)
{
    m_server.onConnection().readHead().send(ok(""));
    perform("/old");
    m_handle.setText(CURLOPT_URL, "http://elsewhere.test/");
    EXPECT_EQ(m_record.getInfo().url.toUTF8(), m_server.url("/old"));
}

TEST_F(CTransferRecordTest, openConnectionNeedsNoMomentsOfItsOwn)
{
    m_server.onConnection().readHead().send(ok("a")).readHead().send(ok("b"));
    perform();
    EXPECT_FALSE(m_record.getInfo().isConnectionReused);
    perform();
    const CTransferInfo info = m_record.getInfo();
    EXPECT_TRUE(info.isConnectionReused);
    EXPECT_FALSE(info.times.nameLookup || info.times.connect || info.times.encryption);
    EXPECT_TRUE(info.times.request);
    EXPECT_EQ(info.remotePort, m_server.getPort());
}

TEST_F(CTransferRecordTest, countsRedirectsButNoRoundsOfALogin)
{
    m_server.onConnection()
        .readHead()
        .send(redirectTo("/b"))
        .readHead()
        .send("HTTP/1.1 401 Who?\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n")
        .readHead()
        .send(ok(""));
    m_handle.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    m_handle.setText(CURLOPT_USERPWD, "bob:secret");
    EXPECT_EQ(perform("/a"), CURLE_OK);
    EXPECT_EQ(m_record.getInfo().redirects, 1);
    EXPECT_EQ(m_record.getInfo().url.toUTF8(), m_server.url("/b"));
    EXPECT_TRUE(m_record.getInfo().times.redirects);
}

TEST_F(CTransferRecordTest, redirectThatFailsIsCounted)
{
    m_server.onConnection().readHead().send(redirectTo("http://127.0.0.1:1/"));
    EXPECT_EQ(perform(), CURLE_COULDNT_CONNECT);
    const CTransferInfo info = m_record.getInfo();
    EXPECT_EQ(info.redirects, 1);
    EXPECT_EQ(info.url, "http://127.0.0.1:1/");
    EXPECT_EQ(info.phase, TransferPhase::Connect);
}

TEST_F(CTransferRecordTest, redirectThatIsNotFollowedIsNotCounted)
{
    m_server.onConnection().readHead().send(redirectTo("/b"));
    m_handle.setNumber(CURLOPT_FOLLOWLOCATION, 0);
    EXPECT_EQ(perform(), CURLE_OK);
    EXPECT_EQ(m_record.getInfo().redirects, 0);
}

TEST_F(CTransferRecordTest, tellsWhatTLSHasAgreedOn)
{
    startTLS().readHead().send(ok(""));
    EXPECT_EQ(perform("/", "https"), CURLE_OK);
    const CTransferInfo info = m_record.getInfo();
    ASSERT_TRUE(info.tls);
    EXPECT_EQ(info.tls->version, "TLSv1.3");
    EXPECT_EQ(info.tls->cipher, "TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(info.tls->subjects.at(0), "CN=localhost");
    ASSERT_TRUE(info.times.encryption);
    EXPECT_LE(info.times.connect->getMicroseconds(), info.times.encryption->getMicroseconds());
}

TEST_F(CTransferRecordTest, tellsTLSOfAnOpenConnection)
{
    startTLS().readHead().send(ok("")).readHead().send(ok(""));
    perform("/", "https");
    perform("/", "https");
    EXPECT_TRUE(m_record.getInfo().isConnectionReused);
    ASSERT_TRUE(m_record.getInfo().tls);
    EXPECT_EQ(m_record.getInfo().tls->subjects.at(0), "CN=localhost");
}

TEST_F(CTransferRecordTest, tlsOfAnEarlierHopIsNotTold)
{
    startTLS().readHead().send(redirectTo(m_server.url("/plain"))).closeTLS();
    m_server.onConnection().readHead().send(ok(""));
    EXPECT_EQ(perform("/", "https"), CURLE_OK);
    EXPECT_EQ(m_record.getInfo().scheme, "http");
    EXPECT_FALSE(m_record.getInfo().tls);
}

TEST_F(CTransferRecordTest, tlsOfAnEarlierHopIsNotToldWhenTheLastFails)
{
    startTLS().readHead().send(redirectTo("http://127.0.0.1:1/")).closeTLS();
    EXPECT_EQ(perform("/", "https"), CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(m_record.getInfo().tls);
}

TEST_F(CTransferRecordTest, tlsOfAnEarlierTransferIsNotTold)
{
    startTLS().readHead().send(ok("")).closeTLS();
    m_server.onConnection().readHead().send(ok(""));
    perform("/", "https");
    perform("/", "http");
    EXPECT_FALSE(m_record.getInfo().tls);
}

TEST_F(CTransferRecordTest, greetingThatDoesNotComeIsPartOfTheLogin)
{
    m_server.onConnection().stall();
    EXPECT_EQ(phaseOfShort("/a", "ftp"), TransferPhase::Login);
}

TEST_F(CTransferRecordTest, commandWithoutReplyBehindTheLoginIsWaitedFor)
{
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send("331 and?\r\n")
        .readUntil("\r\n")
        .send("230 fine\r\n")
        .stall();
    EXPECT_EQ(phaseOfShort("/a", "ftp"), TransferPhase::Waiting);
}

TEST_F(CTransferRecordTest, promisedTLSThatDoesNotComeIsEncryption)
{
    m_handle.setNumber(CURLOPT_USE_SSL, CURLUSESSL_ALL);
    m_server.onConnection().send("220 here\r\n").readUntil("\r\n").send("234 go on\r\n").stall();
    EXPECT_EQ(phaseOfShort("/a", "ftp"), TransferPhase::Encryption);
}

TEST_F(CTransferRecordTest, mailServerThatRefusesTheHelloIsAskedToLogIn)
{
    m_server.onConnection().send("220 here\r\n").readUntil("\r\n").stall();
    EXPECT_EQ(phaseOfShort("/", "smtp"), TransferPhase::Login);
}

TEST_F(CTransferRecordTest, mailIsSentOnceTheServerAgreesToItsSender)
{
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send("250-me\r\n250 fine\r\n")
        .readUntil("\r\n")
        .send("250 you\r\n")
        .stall();
    EXPECT_EQ(phaseOfMail(), TransferPhase::Sending);
}

TEST_F(CTransferRecordTest, mailServerThatIsSilentBehindItsHelloIsAskedToLogIn)
{
    m_server.onConnection().send("220 here\r\n").readUntil("\r\n").send("250-me\r\n250 fine\r\n").stall();
    EXPECT_EQ(phaseOfMail(), TransferPhase::Login);
}

TEST_F(CTransferRecordTest, recipientIsRefusedBehindTheSenderAndBeforeTheMessage)
{
    const std::string hello = "250 fine\r\n";
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send(hello)
        .readUntil("\r\n")
        .send("550 not you\r\n")
        .readUntil("\r\n")
        .send("221 bye\r\n");
    EXPECT_EQ(performMail(), CURLE_SEND_ERROR);
    EXPECT_FALSE(m_record.isRecipientRefused());
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send(hello)
        .readUntil("\r\n")
        .send("250 you\r\n")
        .readUntil("\r\n")
        .send("550 not them\r\n")
        .readUntil("\r\n")
        .send("221 bye\r\n");
    EXPECT_EQ(performMail(), CURLE_SEND_ERROR);
    EXPECT_TRUE(m_record.isRecipientRefused());
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send(hello)
        .readUntil("\r\n")
        .send("250 you\r\n")
        .readUntil("\r\n")
        .send("250 them\r\n")
        .readUntil("\r\n")
        .send("354 go\r\n")
        .readUntil(".\r\n")
        .send("554 not this\r\n")
        .readUntil("\r\n")
        .send("221 bye\r\n");
    EXPECT_EQ(performMail(), CURLE_WEIRD_SERVER_REPLY);
    EXPECT_FALSE(m_record.isRecipientRefused());
}

TEST_F(CTransferRecordTest, nextMailOnAConnectionNeedsNoLogin)
{
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send("250 fine\r\n")
        .readUntil("\r\n")
        .send("250 you\r\n")
        .readUntil("\r\n")
        .send("250 them\r\n")
        .readUntil("\r\n")
        .send("354 go\r\n")
        .readUntil(".\r\n")
        .send("250 taken\r\n")
        .readUntil("\r\n")
        .send("250 you\r\n")
        .stall();
    EXPECT_EQ(performMail(), CURLE_OK);
    EXPECT_EQ(phaseOfMail(), TransferPhase::Sending);
    EXPECT_TRUE(m_record.getInfo().isConnectionReused);
}

TEST_F(CTransferRecordTest, firstCommandOnAnOpenConnectionIsWaitedFor)
{
    m_server.onConnection()
        .send("220 here\r\n")
        .readUntil("\r\n")
        .send("331 and?\r\n")
        .readUntil("\r\n")
        .send("230 fine\r\n")
        .readUntil("\r\n")
        .send("257 \"/\"\r\n")
        .readUntil("\r\n")
        .send("200 noop\r\n")
        .stall();
    m_handle.setNumber(CURLOPT_NOBODY, 1);
    curl_slist* const commands = curl_slist_append(nullptr, "NOOP");
    m_handle.set(CURLOPT_QUOTE, commands);
    EXPECT_EQ(perform("/", "ftp"), CURLE_OK);
    EXPECT_EQ(phaseOfShort("/", "ftp"), TransferPhase::Waiting);
    m_handle.setNull(CURLOPT_QUOTE);
    curl_slist_free_all(commands);
}

TEST_F(CTransferRecordTest, loginOnAConnectionBesidesAnotherIsStillALogin)
{
    m_server.onConnection().readHead().send(redirectTo(m_server.url("/b", "ftp")));
    m_server.onConnection().stall();
    m_handle.setText(CURLOPT_REDIR_PROTOCOLS_STR, "http,ftp");
    EXPECT_EQ(phaseOfShort(), TransferPhase::Login);
}

TEST_F(CTransferRecordTest, secondHandshakeThatStallsIsEncryption)
{
    support::CScriptedServer other;
    startTLS().readHead().send(redirectTo(other.url("/", "https")));
    other.onConnection().stall();
    EXPECT_EQ(phaseOfShort("/", "https"), TransferPhase::Encryption);
}

TEST_F(CTransferRecordTest, secondConnectionIsNotTakenForTheFirst)
{
    const support::CBusyPort busy;
    m_server.onConnection().readHead().send(redirectTo(busy.url("/", "https")));
    EXPECT_EQ(phaseOfShort(), TransferPhase::Connect);
}

TEST_F(CTransferRecordTest, interimAnswerIsNone)
{
    m_server.onConnection().readHead().send("HTTP/1.1 100 Continue\r\n\r\n").stall();
    const std::string large(32 << 20, 'x');
    m_handle.setNumber(CURLOPT_POST, 1);
    m_handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(large.size()));
    m_handle.set(CURLOPT_POSTFIELDS, large.data());
    EXPECT_EQ(phaseOfShort(), TransferPhase::Sending);
}

TEST_F(CTransferRecordTest, silenceCountsFromTheLastReply)
{
    m_server.onConnection().stall();
    phaseOfShort("/", "ftp");
    EXPECT_EQ(m_record.getSilentMicroseconds(), 0);
    m_server.onConnection().send("220 here\r\n").stall();
    phaseOfShort("/", "ftp");
    const long long silence = m_record.getSilentMicroseconds();
    EXPECT_GT(silence, 100'000);
    EXPECT_LT(silence, 20'000'000);
    EXPECT_EQ(m_record.getSilentMicroseconds(), silence) << "it goes on behind the end";
}

TEST_F(CTransferRecordTest, addressHasItsPort)
{
    EXPECT_EQ(m_record.getRemoteAddress(), "");
    m_server.onConnection().readHead().send(ok(""));
    perform();
    EXPECT_EQ(m_record.getRemoteAddress().toUTF8(), "127.0.0.1:" + std::to_string(m_server.getPort()));
}

TEST_F(CTransferRecordTest, handshakeThatStallsIsEncryption)
{
    m_server.onConnection().stall();
    EXPECT_EQ(phaseOfShort("/", "https"), TransferPhase::Encryption);
}

TEST_F(CTransferRecordTest, answerThatDoesNotComeIsWaitedFor)
{
    m_server.onConnection().readHead().stall();
    EXPECT_EQ(phaseOfShort(), TransferPhase::Waiting);
}

TEST_F(CTransferRecordTest, answerOnAnOpenConnectionThatDoesNotComeIsWaitedFor)
{
    m_server.onConnection().readHead().send(ok("")).readHead().stall();
    perform();
    EXPECT_EQ(phaseOfShort(), TransferPhase::Waiting);
}

TEST_F(CTransferRecordTest, bodyThatIsNotTakenIsBeingSent)
{
    m_server.onConnection().readHead().stall();
    const std::string large(32 << 20, 'x');
    m_handle.setNumber(CURLOPT_POST, 1);
    m_handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(large.size()));
    m_handle.set(CURLOPT_POSTFIELDS, large.data());
    EXPECT_EQ(phaseOfShort(), TransferPhase::Sending);
}

TEST_F(CTransferRecordTest, answerThatStallsIsBeingReceived)
{
    m_server.onConnection().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf").stall();
    EXPECT_EQ(phaseOfShort(), TransferPhase::Receiving);
}

TEST_F(CTransferRecordTest, tunnelThatDoesNotComeIsPartOfTheConnection)
{
    m_server.onConnection().readHead().stall();
    m_handle.setText(CURLOPT_PROXY, m_server.url());
    m_handle.setNumber(CURLOPT_HTTPPROXYTUNNEL, 1);
    EXPECT_EQ(phaseOfShort(), TransferPhase::Connect);
}

TEST_F(CTransferRecordTest, answerOfAProxyToATunnelIsNoAnswer)
{
    m_server.onConnection().readHead().send("HTTP/1.1 200 Go\r\n\r\n").readHead().stall();
    m_handle.setText(CURLOPT_PROXY, m_server.url());
    m_handle.setNumber(CURLOPT_HTTPPROXYTUNNEL, 1);
    EXPECT_EQ(phaseOfShort(), TransferPhase::Waiting);
}

TEST_F(CTransferRecordTest, phaseIsThatOfTheLastHop)
{
    m_server.onConnection().readHead().send(redirectTo(m_server.url("/b", "https")));
    m_server.onConnection().stall();
    EXPECT_EQ(phaseOfShort(), TransferPhase::Encryption);
}

TEST_F(CTransferRecordTest, unknownHostFailsInItsLookup)
{
    m_record.begin();
    m_handle.setText(CURLOPT_URL, "http://" + std::string(64, 'x') + ".invalid/");
    EXPECT_EQ(curl_easy_perform(m_handle.get()), CURLE_COULDNT_RESOLVE_HOST);
    m_record.end();
    EXPECT_EQ(m_record.getPhase(), TransferPhase::NameLookup);
}

} // namespace
