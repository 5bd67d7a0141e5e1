#include "norla/core/CEasyHandle.h"

#include "norla/core/CCURLError.h"
#include "tests/curlcalls/CCurlCalls.h"
#include "tests/support/errorOf.h"

#include <gtest/gtest.h>

namespace {

using norla::CEasyHandle;
using Texts = std::vector<std::string>;

class CEasyHandleTest : public testing::Test {
protected:
    CEasyHandleTest() { m_handle.useErrorBuffer(); }

    static long long codeOf(const kx::P<kx::CError>& error) { return error ? error->getCode() : 0; }

    support::CCurlCalls m_calls;
    CEasyHandle m_handle;
};

TEST_F(CEasyHandleTest, saysThatItCannotBeMade)
{
    m_calls.fail("curl_easy_init");
    EXPECT_EQ(support::messageOf([] { const CEasyHandle handle; }), "Error creating curl easy handle.");
}

TEST_F(CEasyHandleTest, passesOptionsOn)
{
    m_calls.takeOptions();
    m_handle.setNumber(CURLOPT_UPLOAD, true);
    m_handle.set(CURLOPT_INFILESIZE_LARGE, curl_off_t{1} << 40);
    m_handle.setText(CURLOPT_USERAGENT, "agent");
    m_handle.setNull(CURLOPT_CUSTOMREQUEST);
    EXPECT_EQ(m_calls.takeOptions(),
        Texts({"UPLOAD=1", "INFILESIZE_LARGE=1099511627776", "USERAGENT=agent", "CUSTOMREQUEST=null"}));
}

TEST_F(CEasyHandleTest, throwsWhatLibcurlRefuses)
{
    m_calls.failOption(CURLOPT_UPLOAD, CURLE_OUT_OF_MEMORY);
    const auto error = support::errorOf([this] { m_handle.setNumber(CURLOPT_UPLOAD, 1); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getDomain(), "curl");
    EXPECT_EQ(error->getCode(), CURLE_OUT_OF_MEMORY);
    EXPECT_TRUE(error->getProps().getMap().empty());
}

TEST_F(CEasyHandleTest, tellsValuesByTheirType)
{
    EXPECT_EQ(m_handle.getLong(CURLINFO_RESPONSE_CODE), 0);
    EXPECT_EQ(m_handle.getDouble(CURLINFO_TOTAL_TIME), 0);
    EXPECT_EQ(m_handle.getString(CURLINFO_EFFECTIVE_URL), "");
    EXPECT_EQ(codeOf(support::errorOf([this] { m_handle.getLong(CURLINFO_TOTAL_TIME); })), CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(codeOf(support::errorOf([this] { m_handle.getDouble(CURLINFO_RESPONSE_CODE); })), CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(codeOf(support::errorOf([this] { m_handle.getString(CURLINFO_RESPONSE_CODE); })), CURLE_UNKNOWN_OPTION);
}

TEST_F(CEasyHandleTest, tellsNoPointersThatAreNotLibcurlsTexts)
{
    EXPECT_EQ(codeOf(support::errorOf([this] { m_handle.getString(CURLINFO_PRIVATE); })), CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(codeOf(support::errorOf([this] { m_handle.getString(CURLINFO_FTP_ENTRY_PATH); })), CURLE_UNKNOWN_OPTION);
}

TEST_F(CEasyHandleTest, asksWithoutTouchingTheError)
{
    m_handle.setText(CURLOPT_URL, "nonsense://x");
    EXPECT_NE(curl_easy_perform(m_handle.get()), CURLE_OK);
    const kx::String message = m_handle.getErrorMessage();
    EXPECT_FALSE(message.isEmpty());
    long connections = -1;
    EXPECT_TRUE(m_handle.ask(CURLINFO_NUM_CONNECTS, connections));
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(m_handle.getErrorMessage(), message);
}

TEST_F(CEasyHandleTest, tellsThatNoAnswerCame)
{
    m_calls.fail("curl_easy_getinfo");
    long connections = -1;
    EXPECT_FALSE(m_handle.ask(CURLINFO_NUM_CONNECTS, connections));
}

TEST_F(CEasyHandleTest, anOptionForgetsTheErrorBefore)
{
    m_handle.setText(CURLOPT_URL, "nonsense://x");
    EXPECT_NE(curl_easy_perform(m_handle.get()), CURLE_OK);
    m_handle.setNumber(CURLOPT_UPLOAD, 0);
    EXPECT_TRUE(m_handle.getErrorMessage().isEmpty());
}

TEST_F(CEasyHandleTest, aValueForgetsTheErrorBefore)
{
    m_handle.setText(CURLOPT_URL, "nonsense://x");
    EXPECT_NE(curl_easy_perform(m_handle.get()), CURLE_OK);
    m_handle.getLong(CURLINFO_RESPONSE_CODE);
    EXPECT_TRUE(m_handle.getErrorMessage().isEmpty());
}

TEST_F(CEasyHandleTest, hidesTheLoginOfAProxy)
{
    m_handle.setText(CURLOPT_URL, "http://127.0.0.1:1/");
    m_handle.setText(CURLOPT_PROXY, "nonsense://user:secret@host");
    EXPECT_NE(curl_easy_perform(m_handle.get()), CURLE_OK);
    const kx::String message = m_handle.getErrorMessage();
    EXPECT_EQ(message.find("secret"), kx::String::npos) << message;
    EXPECT_NE(message.find("***@"), kx::String::npos) << message;
}

TEST_F(CEasyHandleTest, aResetDropsCookies)
{
    m_handle.setText(CURLOPT_COOKIELIST, "Set-Cookie: a=b; domain=x.invalid");
    m_calls.takeOptions();
    m_handle.reset();
    EXPECT_EQ(m_calls.takeOptions(), Texts({"COOKIELIST=ALL"}));
}

TEST_F(CEasyHandleTest, aResetLetsAShareGoBeforeItDropsCookies)
{
    const std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> share(curl_share_init(), curl_share_cleanup);
    m_handle.shareCookies(share.get());
    m_handle.setText(CURLOPT_COOKIELIST, "Set-Cookie: a=b; domain=x.invalid");
    m_calls.takeOptions();
    m_handle.reset();
    EXPECT_EQ(m_calls.takeOptions(), Texts({"COOKIEFILE=null", "SHARE=null", "COOKIELIST=ALL"}));
    m_handle.reset();
    EXPECT_EQ(m_calls.takeOptions(), Texts({"COOKIELIST=ALL"}));
}

TEST_F(CEasyHandleTest, aResetOfAHandleWithoutCookiesSetsNothing)
{
    m_handle.setText(CURLOPT_URL, "http://host/");
    m_calls.takeOptions();
    m_handle.reset();
    EXPECT_EQ(m_calls.takeOptions(), Texts());
}

TEST_F(CEasyHandleTest, escapesTextForURLs)
{
    EXPECT_EQ(m_handle.urlEscape(L"a b/\u00fc"), "a%20b%2F%C3%BC");
}

} // namespace
