// Where the example programs take logins from, and where they do not show them.
#include "examples/CAddress.h"
#include "tests/live/CTerminalRun.h"
#include "tests/live/exampleRun.h"
#include "tests/support/CFTPServer.h"
#include "tests/support/CNginxServer.h"
#include "tests/support/CRefusedPort.h"
#include "tests/support/CScriptedServer.h"
#include "tests/support/CTemporaryFolder.h"
#include "tests/support/errorOf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

using live::CTerminalRun;
using live::run;
using testing::HasSubstr;
using testing::Not;

class ExampleCredentialsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<support::CNginxServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    static std::string privateURL() { return s_server->url("/private/digits.txt"); }

    /// The same with a login.
    static std::string privateURL(const std::string& login)
    {
        return "http://" + login + '@' + privateURL().substr(std::strlen("http://"));
    }

    support::CTemporaryFolder m_folder;

private:
    static inline std::unique_ptr<support::CNginxServer> s_server;
};

TEST_F(ExampleCredentialsTest, comeFromTheEnvironment)
{
    const std::vector<std::string> password{"FETCH_PASSWORD=secret"};
    for (const std::vector<std::string>& words :
        {std::vector<std::string>{"fetch", "--user", "user", privateURL()}, {"fetch", privateURL("user")}}) {
        const auto result = run({.arguments = words, .environment = password});
        EXPECT_EQ(result.output(), "0123456789") << result.errors();
    }
    const auto result = run({.arguments = {"downloads", m_folder.path(), privateURL("user")},
        .environment = {"DOWNLOADS_PASSWORD=secret"}});
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
}

TEST_F(ExampleCredentialsTest, reachTheServerOfAnUpload)
{
    const support::CFTPServer ftp;
    const auto file = m_folder.write("file", "content");
    const std::string url = "ftp://user@127.0.0.1:" + std::to_string(ftp.getPort()) + "/stored";
    const auto result = run({.arguments = {"upload", file, url}, .environment = {"UPLOAD_PASSWORD=secret"}});
    EXPECT_EQ(live::contentOf(ftp.root() / "stored"), "content") << result.errors();
}

TEST_F(ExampleCredentialsTest, areDecodedInAURL)
{
    const CAddress address("ftp://a%40b:p%3aq%20r@host/f");
    const auto request = kx::newObj<norla::CNetRequest>();
    address.applyTo(*request);
    EXPECT_EQ(request->getURL(), "ftp://host/f");
    EXPECT_EQ(run({"fetch", privateURL("us%65r:s%65cret")}).output(), "0123456789");
}

TEST_F(ExampleCredentialsTest, areNotGuessedWhereAHostBegins)
{
    EXPECT_EQ(support::messageOf([] { CAddress("http://a@b@host/"); }),
        "the login in a URL holds an '@', which is written as %40");
}

TEST_F(ExampleCredentialsTest, areAskedForWhereTheyAreMissing)
{
    const std::vector<std::string> missing{"fetch", "--user", "user", privateURL()};
    const auto result = run(missing);
    EXPECT_EQ(result.errors(), "fetch: the environment variable FETCH_PASSWORD is not set\nTry 'fetch --help'.\n");
    EXPECT_EQ(result.exitStatus(), 2);
    for (const auto& [words, variable] : {std::pair<std::vector<std::string>, std::string>{
                                              {"upload", m_folder.write("f", ""), privateURL("me")}, "UPLOAD_PASSWORD"},
             {{"downloads", m_folder.path(), privateURL("me")}, "DOWNLOADS_PASSWORD"},
             {{"s3", "ls", "bucket"}, "S3_ACCESS_KEY_ID"},
             {{"mail", "--check", "--user", "me", "h:25"}, "MAIL_PASSWORD"}})
        EXPECT_THAT(run(words).errors(), HasSubstr("the environment variable " + variable + " is not set"));
    const auto s3 = run({.arguments = {"s3", "ls", "bucket"}, .environment = {"S3_ACCESS_KEY_ID=me"}});
    EXPECT_THAT(s3.errors(), HasSubstr("the environment variable S3_SECRET_ACCESS_KEY is not set"));
    const auto ftp = run({.arguments = {"ftp", "host", "ls", "/"}, .environment = {"FTP_USER=me"}});
    EXPECT_THAT(ftp.errors(), HasSubstr("the environment variable FTP_PASSWORD is not set"));
}

TEST_F(ExampleCredentialsTest, areTypedUnseen)
{
    CTerminalRun fetch({"fetch", "--user", "user", "--output", m_folder.path() / "file", privateURL()});
    fetch.waitFor("Password for user at 127.0.0.1:");
    EXPECT_FALSE(fetch.hasEcho());
    fetch.type("secret\n");
    EXPECT_EQ(fetch.waitForEnd(), 0) << fetch.shown();
    EXPECT_THAT(fetch.shown(), Not(HasSubstr("secret")));
    EXPECT_TRUE(fetch.hasEcho());
    EXPECT_EQ(live::contentOf(m_folder.path() / "file"), "0123456789");
}

TEST_F(ExampleCredentialsTest, leaveTheTerminalAsItWasWhenNobodyTypesThem)
{
    CTerminalRun fetch({"fetch", "--user", "user", privateURL()});
    fetch.waitFor("Password for user at 127.0.0.1:");
    fetch.type("\x04"); // Ctrl-D, the end of input
    EXPECT_EQ(fetch.waitForEnd(), 3);
    EXPECT_TRUE(fetch.hasEcho());
}

/// With the number of a signal.
class PromptSignalTest : public ExampleCredentialsTest, public testing::WithParamInterface<int> {
    const live::CSignalDisposition m_disposition{GetParam(), SIG_DFL};
};

TEST_P(PromptSignalTest, leavesTheTerminalAsItWas)
{
    CTerminalRun fetch({"fetch", "--user", "user", privateURL()});
    fetch.waitFor("Password for user at 127.0.0.1:");
    ASSERT_FALSE(fetch.hasEcho());
    fetch.sendSignal(GetParam());
    EXPECT_EQ(fetch.waitForEnd(), 128 + GetParam());
    EXPECT_TRUE(fetch.hasEcho());
}

INSTANTIATE_TEST_SUITE_P(All, PromptSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
    [](const testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

TEST_F(ExampleCredentialsTest, areWarnedOfOnTheCommandLine)
{
    const auto result = run({"fetch", "--user", "user:secret", privateURL()});
    EXPECT_EQ(result.output(), "0123456789");
    EXPECT_TRUE(result.errors().starts_with("fetch: warning: all users of this machine can see a password"))
        << result.errors();
}

TEST_F(ExampleCredentialsTest, areNoMixtureOfTwo)
{
    const auto result = run({.arguments = {"fetch", "--user", "user", privateURL("other:wrong")},
        .environment = {"FETCH_PASSWORD=secret"}});
    EXPECT_EQ(result.output(), "0123456789") << result.errors();
}

/// Where they are those of the environment: nobody asks who is meant.
TEST_F(ExampleCredentialsTest, areForOneLogin)
{
    support::CScriptedServer one;
    support::CScriptedServer other;
    const std::string oneURL = "http://ann@" + one.url("/f").substr(std::strlen("http://"));
    const std::string otherURL = "http://x@" + other.url("/g").substr(std::strlen("http://"));
    for (const auto& [program, variable] :
        {std::pair<std::vector<std::string>, std::string>{
             {"get", "--directory", m_folder.path(), oneURL, otherURL}, "GET_PASSWORD"},
            {{"downloads", m_folder.path(), oneURL, otherURL}, "DOWNLOADS_PASSWORD"}}) {
        const auto result = run({.arguments = program, .environment = {variable + "=secret"}});
        EXPECT_EQ(result.exitStatus(), 2);
        EXPECT_TRUE(result.errors().starts_with(
            program[0] + ": the password of " + variable + " is for one login, and not for "))
            << result.errors();
    }
    EXPECT_EQ(one.connectionCount() + other.connectionCount(), 0U);
}

TEST_F(ExampleCredentialsTest, areForAllFilesOfTheirLogin)
{
    std::string other = privateURL("user");
    other.replace(other.find("digits"), std::strlen("digits"), "nothing");
    const auto result = run({.arguments = {"get", "--directory", m_folder.path(), privateURL("user"), other},
        .environment = {"GET_PASSWORD=secret"}});
    EXPECT_THAT(result.errors(), Not(HasSubstr("one login")));
    EXPECT_THAT(result.errors(), HasSubstr("digits.txt: 10 B\n"));
}

TEST_F(ExampleCredentialsTest, areNotShownWhereTheyStandInNoURL)
{
    EXPECT_EQ(support::messageOf([] { CAddress("ann:hidden@host/file"); }),
        "no URL with a scheme, such as https://: '***@host/file'");
    EXPECT_EQ(support::messageOf([] { CAddress("http://ann:hidden@/x"); }), "no host in the URL '***@/x'");
}

TEST_F(ExampleCredentialsTest, areNotShownInErrors)
{
    const support::CRefusedPort port;
    const std::string place = "127.0.0.1:" + std::to_string(port.getPort()) + "/file";
    const std::string url = "http://user:hidden@" + place;
    for (const std::vector<std::string>& words : {std::vector<std::string>{"fetch", url},
             {"upload", m_folder.write("f", ""), url}, {"downloads", m_folder.path(), url}}) {
        const auto result = run(words);
        EXPECT_TRUE(result.errors().starts_with(words[0] + ": http://" + place + ": ")) << result.errors();
        EXPECT_THAT(result.errors(), Not(HasSubstr("hidden")));
    }
}

} // namespace
