#include "norla/core/explain.h"

#include "kx/base/CStdExceptionError.h"
#include "norla/core/CCURLError.h"
#include "norla/core/CNetRequest.h"
#include "norla/core/errorKind.h"
#include "norla/s3/CS3Error.h"
#include "norla/s3/CS3ErrorResponse.h"
#include "tests/support/errorOf.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using norla::CCURLError;
using norla::CFailureDetails;

std::string explained(const kx::CError& error)
{
    return norla::explain(error).toUTF8();
}

std::string ofHTTP(int status, const kx::String& words, const kx::String& path = "/a")
{
    return explained(CCURLError(
        CURLE_HTTP_RETURNED_ERROR, "", "http", status, words, "", CFailureDetails{.host = "host:80", .path = path}));
}

TEST(ExplainTest, namesHostAndPath)
{
    EXPECT_EQ(ofHTTP(404, ""), "There is no '/a' on the server host:80.");
    EXPECT_EQ(ofHTTP(404, "", "/"), "There is no such file on the server host:80.");
    EXPECT_EQ(
        ofHTTP(503, ""), "It is not possible at the moment, but maybe later, to use the server host:80 for '/a'.");
}

TEST(ExplainTest, quotesTheServer)
{
    EXPECT_EQ(
        ofHTTP(403, "Go away"), "The use of '/a' is not allowed on the server host:80; the server says: \"Go away\".");
}

TEST(ExplainTest, quotesFTPAndMailServers)
{
    EXPECT_EQ(explained(CCURLError(CURLE_REMOTE_FILE_NOT_FOUND, "RETR response: 550", "ftp", 550, "", "",
                  CFailureDetails{.host = "host", .path = "/a", .ftpReply = "550 Nothing here"})),
        "There is no '/a' on the server host; the server says: \"550 Nothing here\".");
    EXPECT_EQ(explained(CCURLError(CURLE_SEND_ERROR, "RCPT failed: 550", "smtp", 221, "221 Bye", "550 no such user",
                  CFailureDetails{.host = "host", .path = "/", .isRecipientRefused = true})),
        "A recipient of the mail is refused by the server host; the server says: \"550 no such user\".");
}

TEST(ExplainTest, quotesOnOneLineWithoutControlCharacters)
{
    EXPECT_EQ(ofHTTP(403, u8" a  \r\n\tb\u001b[31mc\u202Ed \u0085"),
        "The use of '/a' is not allowed on the server host:80; the server says: \"a b [31mc d\".");
    EXPECT_EQ(ofHTTP(404, "",
                  "/a\x1b"
                  "b"),
        "There is no '/a b' on the server host:80.");
}

TEST(ExplainTest, putsABlankInPlaceOfACharacterThatNobodySees)
{
    for (const wchar_t c : std::wstring_view(L"\x01\x1F\x7F\x80\x9F\u200E\u200F\u2028\u202E\u2066\u2069"))
        EXPECT_TRUE(ofHTTP(403, kx::String(L"a" + std::wstring(1, c) + L"b")).ends_with("\"a b\"."))
            << static_cast<int>(c);
}

TEST(ExplainTest, quotesAllOtherCharacters)
{
    const kx::String text = L"!~\u00A0\u200D\u2010\u2027\u202F\u2065\u206A";
    EXPECT_TRUE(ofHTTP(403, text).ends_with("\"" + text.toUTF8() + "\"."));
}

TEST(ExplainTest, quotesNoMoreThanTwoHundredCharacters)
{
    const std::string start = "The use of '/a' is not allowed on the server host:80; the server says: \"";
    EXPECT_EQ(ofHTTP(403, kx::String::fromUTF8(std::string(200, 'x'))), start + std::string(200, 'x') + "\".");
    EXPECT_EQ(ofHTTP(403, kx::String::fromUTF8(std::string(201, 'x'))), start + std::string(200, 'x') + "...\".");
}

TEST(ExplainTest, doesNotQuoteAServerThatHasDecidedNothing)
{
    EXPECT_EQ(explained(CCURLError(CURLE_PARTIAL_FILE, "", "http", 200, "half a page", "",
                  CFailureDetails{.host = "host", .path = "/a"})),
        "The connection to the server host was lost during '/a'.");
}

TEST(ExplainTest, saysWhichLimitOfTimeItWas)
{
    EXPECT_EQ(explained(CCURLError(CURLE_OPERATION_TIMEDOUT, "SSL connection timeout", "", 0, "", "",
                  CFailureDetails{.limit = norla::TransferLimit::Connect, .limitText = "It took 3 seconds."})),
        "It took 3 seconds.");
}

std::string ofLimit(const kx::String& text, const kx::String& path = "/a")
{
    return explained(CCURLError(CURLE_OPERATION_TIMEDOUT, "", "", 0, "", "",
        CFailureDetails{.limitText = text, .host = "host:80", .path = path}));
}

TEST(ExplainTest, namesThePathWhoseLimitWasReached)
{
    EXPECT_EQ(ofLimit("The server host:80 has not answered for 3 seconds."),
        "The server host:80 has not answered for 3 seconds for '/a'.");
}

TEST(ExplainTest, namesThePathBeforeTheReason)
{
    EXPECT_EQ(ofLimit("The redirect from http://h:1 to ftp://h is not followed: only http is."),
        "The redirect from http://h:1 to ftp://h is not followed for '/a': only http is.");
}

TEST(ExplainTest, namesNoPathThatALimitNamesAlready)
{
    EXPECT_EQ(ofLimit("The answer about '/a' is too large."), "The answer about '/a' is too large.");
}

TEST(ExplainTest, namesNoPathThatIsTheRoot)
{
    EXPECT_EQ(ofLimit("It took 3 seconds.", "/"), "It took 3 seconds.");
}

TEST(ExplainTest, saysWhatALimitIsAboutWithoutControlCharacters)
{
    EXPECT_EQ(explained(CCURLError(CURLE_FILESIZE_EXCEEDED, "", "", 0, "", "",
                  CFailureDetails{.limitText = kx::String("The body of\x1b[31m 'a'\r\nis too large.")})),
        "The body of [31m 'a' is too large.");
}

TEST(ExplainTest, saysThatItIsTheProxy)
{
    const std::string proxy = "the proxy on the way to the server host";
    const auto of = [](CURLcode code, int proxyStatus) {
        return explained(
            CCURLError(code, "", "", 0, "", "", CFailureDetails{.host = "host", .proxyStatus = proxyStatus}));
    };
    EXPECT_EQ(of(CURLE_COULDNT_RESOLVE_PROXY, 0), "The name of " + proxy + " is not known.");
    EXPECT_EQ(of(CURLE_RECV_ERROR, 407), "The login is refused by " + proxy + ".");
    EXPECT_EQ(of(CURLE_PROXY, 0), "No connection is made by " + proxy + ".");
    EXPECT_EQ(ofHTTP(407, ""), "The login is refused by the proxy on the way to the server host:80 for '/a'.");
}

TEST(ExplainTest, namesAProxyThatHasMadeNoConnection)
{
    const auto of = [](CURLcode code, norla::TransferPhase phase) {
        return explained(
            CCURLError(code, "", "", 0, "", "", CFailureDetails{.phase = phase, .host = "host", .proxy = "p:1"}));
    };
    const std::string proxy = "the proxy p:1 on the way to the server host";
    EXPECT_EQ(of(CURLE_RECV_ERROR, norla::TransferPhase::Connect), "The connection to " + proxy + " was lost.");
    EXPECT_EQ(
        of(CURLE_COULDNT_CONNECT, norla::TransferPhase::Connect), "It is not possible to connect to " + proxy + ".");
    EXPECT_EQ(of(CURLE_RECV_ERROR, norla::TransferPhase::Waiting), "The connection to the server host was lost.");
}

TEST(ExplainTest, doesWithoutAHost)
{
    EXPECT_EQ(
        explained(CCURLError(CURLE_COULDNT_CONNECT, "", "", 0, "")), "It is not possible to connect to the server.");
    EXPECT_EQ(explained(CCURLError(CURLE_URL_MALFORMAT, "", "", 0, "")), "The address cannot be read.");
    EXPECT_EQ(explained(CCURLError(CURLE_UNSUPPORTED_PROTOCOL, "", "", 0, "")),
        "The address is of a kind that is not supported.");
}

TEST(ExplainTest, namesNoServerOfATransferThatWasCancelledBeforeItHasBegun)
{
    EXPECT_EQ(explained(CCURLError(CURLE_ABORTED_BY_CALLBACK, "", "", 0, "")), "The transfer was cancelled.");
}

std::string explainedURL(const std::string& url)
{
    const auto request = kx::newObj<norla::CNetRequest>();
    request->setURL(kx::String::fromUTF8(url));
    const auto error = support::errorOf([&] { request->perform(); });
    return error ? explained(*error) : "(no error)";
}

TEST(ExplainTest, namesAnAddressThatCannotBeUsed)
{
    EXPECT_EQ(explainedURL("http://host name/a?secret"), "The address 'http://host name/a' cannot be read.");
    EXPECT_EQ(explainedURL("http://user:pa/ss@host name/"), "The address 'http://host name/' cannot be read.");
    EXPECT_EQ(explainedURL("htp://user:secret@host/a?secret"),
        "The address 'htp://host/a' is of a kind that is not supported.");
}

TEST(ExplainTest, saysThatThereIsNoAddress)
{
    EXPECT_EQ(explainedURL(""), "There is no address to go to.");
    const auto request = kx::newObj<norla::CNetRequest>();
    const auto error = support::errorOf([&] { request->perform(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(explained(*error), "There is no address to go to.");
}

TEST(ExplainTest, saysThatARedirectIsToBlame)
{
    const auto of = [](CURLcode code) {
        return explained(CCURLError(code, "", "http", 302, "", "", CFailureDetails{.host = "host", .path = "/a"}));
    };
    EXPECT_EQ(of(CURLE_TOO_MANY_REDIRECTS), "Too many redirects come from the server host for '/a'.");
    EXPECT_EQ(of(CURLE_UNSUPPORTED_PROTOCOL),
        "A redirect leads to the server host and '/a' by a protocol that is not supported.");
    EXPECT_EQ(
        of(CURLE_URL_MALFORMAT), "A redirect from the server host for '/a' leads to an address that cannot be read.");
}

TEST(ExplainTest, quotesTheStore)
{
    EXPECT_EQ(explained(norla::CS3Error(norla::CS3ErrorResponse("NoSuchKey", "Not here", "/b/k", "id"), 404)),
        "There is no '/b/k' on the store; the store says: \"Not here\".");
    EXPECT_EQ(explained(norla::CS3Error(norla::CS3ErrorResponse("AccessDenied", "", "", ""), 403)),
        "The use of this is not allowed on the store; the store says: \"AccessDenied\".");
}

std::string ofStore(const kx::String& resource, const kx::String& path)
{
    const auto cause = kx::newObj<CCURLError>(
        CURLE_HTTP_RETURNED_ERROR, "", "http", 404, "", "", CFailureDetails{.host = "host:80", .path = path});
    return explained(norla::CS3Error(norla::CS3ErrorResponse("NoSuchKey", "", resource, "id"), 404, cause));
}

TEST(ExplainTest, namesTheStore)
{
    EXPECT_EQ(ofStore("/b/k", "/b/other"), "There is no '/b/k' on the store host:80; the store says: \"NoSuchKey\".");
}

TEST(ExplainTest, namesWhatWasAskedForWhereTheStoreDoesNot)
{
    EXPECT_EQ(
        ofStore("", "/b/my%20k%2Fl"), "There is no '/b/my k/l' on the store host:80; the store says: \"NoSuchKey\".");
    EXPECT_EQ(ofStore("/b/my%20k%2Fl", "/b/my%20k%2Fl"), // an answer to HEAD, which does not name it
        "There is no '/b/my k/l' on the store host:80; the store says: \"NoSuchKey\".");
    EXPECT_EQ(ofStore("", "/b/%FF"), "There is no '/b/%FF' on the store host:80; the store says: \"NoSuchKey\".");
}

/// A failure of each kind, and of each result of libcurl.
std::vector<CCURLError> allFailures()
{
    const CFailureDetails place{.phase = norla::TransferPhase::Connect, .host = "host:80", .path = "/a"};
    std::vector<CCURLError> all;
    for (int code = 1; code < CURL_LAST; ++code) {
        all.emplace_back(static_cast<CURLcode>(code), "", "", 0, "");
        all.emplace_back(static_cast<CURLcode>(code), "SSL_read in callback", "", 0, "", "", place);
    }
    for (int status = 300; status < 600; ++status) {
        all.emplace_back(CURLE_HTTP_RETURNED_ERROR, "", "http", status, "", "", place);
        all.emplace_back(CURLE_TOO_MANY_REDIRECTS, "", "http", status, "", "", place);
        all.emplace_back(CURLE_FTP_COULDNT_RETR_FILE, "RETR response", "ftp", status, "", "", place);
    }
    for (const auto limit :
        {norla::TransferLimit::Connect, norla::TransferLimit::Inactivity, norla::TransferLimit::Total})
        all.emplace_back(
            CURLE_OPERATION_TIMEDOUT, "", "", 0, "", "", CFailureDetails{.limit = limit, .host = "host", .path = "/a"});
    all.emplace_back(
        CURLE_SEND_ERROR, "", "smtp", 550, "", "550 no", CFailureDetails{.host = "host", .isRecipientRefused = true});
    return all;
}

TEST(ExplainTest, speaksInSentences)
{
    const std::regex sentence("[A-Z][^.]*\\.");
    for (const CCURLError& error : allFailures())
        EXPECT_TRUE(std::regex_match(explained(error), sentence)) << error.getMessage() << ": " << explained(error);
}

TEST(ExplainTest, speaksNoJargon)
{
    for (const CCURLError& error : allFailures()) {
        for (const char* const word : {"curl", "SSL", "TLS", "RETR", "callback", "buffer", "handle", "option"})
            EXPECT_EQ(explained(error).find(word), std::string::npos) << error.getMessage() << ": " << explained(error);
    }
}

TEST(ExplainTest, isTriedWithEachKindOfError)
{
    std::set<norla::ErrorKind> kinds;
    for (const CCURLError& error : allFailures())
        kinds.insert(norla::getErrorKind(error));
    EXPECT_EQ(kinds.size(), static_cast<size_t>(norla::ErrorKind::Refused) + 1);
}

TEST(ExplainTest, leavesOtherErrorsTheirMessage)
{
    EXPECT_EQ(explained(kx::CError("The file 'a' cannot be written: No space left on device.")),
        "The file 'a' cannot be written: No space left on device.");
    EXPECT_EQ(explained(kx::CStdExceptionError(std::bad_alloc())), "There is not enough memory.");
}

} // namespace
