#include "norla/proxy/CProxySettings.h"

#include "norla/core/CNetRequest.h"
#include "tests/curlcalls/CLockCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Texts = kx::TArray<kx::String>;
using Pairs = std::vector<std::pair<kx::String, kx::String>>;

Pairs proxiesOf(const norla::CProxySettings& settings)
{
    Texts schemes;
    settings.getProxyURLSchemes(schemes);
    Pairs proxies;
    for (const kx::String& scheme : schemes)
        proxies.emplace_back(scheme, settings.getProxyForURLScheme(scheme));
    return proxies;
}

Texts hostsOf(const norla::CProxySettings& settings)
{
    Texts hosts;
    settings.getDirectConnectHosts(hosts);
    return hosts;
}

struct CListRow {
    const char* name;
    kx::String text;
    Pairs expected;
};

class CProxyListTest : public testing::TestWithParam<CListRow> {};

TEST_P(CProxyListTest, isRead)
{
    norla::CProxySettings settings;
    settings.addProxiesFromString(GetParam().text);
    EXPECT_EQ(proxiesOf(settings), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, CProxyListTest,
    testing::ValuesIn(std::vector<CListRow>{
        {"empty", "", {}},
        {"onlySeparators", " ;,\t", {}},
        {"hostAndPort", "proxyhost:8080",
            {{"ftp", "proxyhost:8080"}, {"http", "proxyhost:8080"}, {"https", "proxyhost:8080"}}},
        {"hostAlone", "proxyhost", {{"ftp", "proxyhost"}, {"http", "proxyhost"}, {"https", "proxyhost"}}},
        {"oneEach", "http=p1:3128;https=p2:3128", {{"http", "p1:3128"}, {"https", "p2:3128"}}},
        {"url", "https://p:443", {{"https", "https://p:443"}}},
        {"otherURL", "socks5://gw:1080", {{"socks5", "socks5://gw:1080"}}},
        {"emptyHost", ":8080", {{"ftp", ":8080"}, {"http", ":8080"}, {"https", ":8080"}}},
        {"emptyPort", "p:", {{"p", "p:"}}},
        {"portThatIsNoNumber", "p:80a", {{"p", "p:80a"}}},
        {"blanksAndTabs", "http=a,\thttps=b  ftp=c", {{"ftp", "c"}, {"http", "a"}, {"https", "b"}}},
        {"removal", "p:1 ftp=", {{"http", "p:1"}, {"https", "p:1"}}},
        {"proxyWithEquals", "http=a=b", {{"http", "a=b"}}},
        {"upperCaseScheme", "HTTP=p", {{"http", "p"}}},
        {"otherWhiteSpaceIsTrimmed", "http=p\r\n", {{"http", "p"}}},
        {"laterOneWins", "http=a;http=b", {{"http", "b"}}},
        {"onlyOtherWhiteSpace", "\r;\n", {}},
        {"urlOfHTTP", "http://p:8080", {{"http", "http://p:8080"}}},
        {"urlInUpperCaseKeepsItsText", "HTTPS://P:443", {{"https", "HTTPS://P:443"}}},
        {"schemeWithAURLOfAnother", "ftp=socks5://gw:1080", {{"ftp", "socks5://gw:1080"}}},
        {"digitsWithASign", "p:+80", {{"p", "p:+80"}}},
        {"moreThanOnePort", "p:80:81", {{"p", "p:80:81"}}},
        {"noScheme", "=p", {{"", "p"}}},
        {"onlyEquals", "=", {}},
        {"removalOfWhatIsNotThere", "ftp=", {}},
    }),
    [](const testing::TestParamInfo<CListRow>& row) { return row.param.name; });

struct CURLRow {
    const char* name;
    kx::String url;
    kx::String proxy;
};

class CProxyForURLTest : public testing::TestWithParam<CURLRow> {};

TEST_P(CProxyForURLTest, isChosen)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "p:1");
    settings.addDirectConnectHost("IntraNet");
    settings.addDirectConnectHost("host?a=");
    settings.addDirectConnectHost("a:b");
    settings.addDirectConnectHost("host#a");
    settings.addDirectConnectHost("me");
    settings.addDirectConnectHost("[::1]");
    EXPECT_EQ(settings.getProxyForURL(GetParam().url), GetParam().proxy);
}

INSTANTIATE_TEST_SUITE_P(All, CProxyForURLTest,
    testing::ValuesIn(std::vector<CURLRow>{
        {"proxied", "http://otherhost/x", "p:1"},
        {"direct", "http://intranet/x", ""},
        {"directWithPort", "http://intranet:8080/x", ""},
        {"directWithoutPath", "http://intranet", ""},
        {"directWithQuery", "http://intranet?q", ""},
        {"directWithFragment", "http://intranet#f", ""},
        {"directInUpperCase", "http://INTRANET/", ""},
        {"directWithoutSlashes", "http:intranet/x", ""},
        {"directWithManySlashes", "http:////intranet/x", ""},
        {"subdomainIsNotDirect", "http://a.intranet/", "p:1"},
        {"userCountsAsHost", "http://me@intranet/", "p:1"},
        {"userAndPasswordCountAsHostAndPort", "http://me:secret@otherhost/", ""},
        {"directAddressWithPort", "http://[::1]:80/", ""},
        {"addressWithoutPortIsCutAtItsLastColon", "http://[::1]/", "p:1"},
        {"domainIsNotDirect", "http://net/", "p:1"},
        {"questionMarkInAFragmentEndsTheHost", "http://host#a?b", ""},
        {"slashInAFragmentEndsTheHost", "http://intranet#f/x", "p:1"},
        {"slashInAQueryEndsTheHost", "http://host?a=/b", ""},
        {"portFromTheLastColon", "http://a:b:80/", ""},
        {"schemeInUpperCase", "HTTP://host/", "p:1"},
        {"otherScheme", "ftp://otherhost/", ""},
        {"otherSchemeOfADirectHost", "ftp://intranet/", ""},
        {"schemeWithABlank", " http://otherhost/", ""},
        {"onlyAColon", ":", ""},
        {"noColon", "otherhost", ""},
        {"onlyAScheme", "http:", "p:1"},
        {"empty", "", ""},
    }),
    [](const testing::TestParamInfo<CURLRow>& row) { return row.param.name; });

TEST(CProxySettingsTest, startsEmpty)
{
    const norla::CProxySettings settings;
    EXPECT_TRUE(proxiesOf(settings).empty());
    EXPECT_TRUE(hostsOf(settings).empty());
}

TEST(CProxySettingsTest, keepsTheTextOfAProxyAsItIs)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", " SOCKS5h://Me:Secret@Host:1 ");
    EXPECT_EQ(settings.getProxyForURLScheme("http"), " SOCKS5h://Me:Secret@Host:1 ");
}

TEST(CProxySettingsTest, replacesAProxy)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "a");
    settings.setProxyForURLScheme("HTTP", "b");
    EXPECT_EQ(proxiesOf(settings), (Pairs{{"http", "b"}}));
}

TEST(CProxySettingsTest, hasNoProxyForAnUnknownScheme)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "p");
    EXPECT_EQ(settings.getProxyForURLScheme("https"), "");
}

TEST(CProxySettingsTest, readsSchemesWithoutRegardToCase)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("HtTp", "p");
    EXPECT_EQ(settings.getProxyForURLScheme("hTTP"), "p");
}

TEST(CProxySettingsTest, removesAProxyByAnEmptyText)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "p");
    settings.setProxyForURLScheme("HTTP", "");
    EXPECT_TRUE(proxiesOf(settings).empty());
}

TEST(CProxySettingsTest, addsAHostOnce)
{
    norla::CProxySettings settings;
    settings.addDirectConnectHost("Host");
    settings.addDirectConnectHost("hOST");
    EXPECT_EQ(hostsOf(settings), Texts{"host"});
    EXPECT_TRUE(settings.isDirectConnectHost("HOST"));
}

TEST(CProxySettingsTest, removesAHost)
{
    norla::CProxySettings settings;
    settings.addDirectConnectHost("host");
    settings.removeDirectConnectHost("HOST");
    settings.removeDirectConnectHost("unknown");
    EXPECT_FALSE(settings.isDirectConnectHost("host"));
}

TEST(CProxySettingsTest, takesAHostAsItIs)
{
    norla::CProxySettings settings;
    settings.addDirectConnectHost(" *.Net ");
    EXPECT_EQ(hostsOf(settings), Texts{" *.net "});
    EXPECT_FALSE(settings.isDirectConnectHost("*.net"));
    EXPECT_FALSE(settings.isDirectConnectHost(" a.net "));
}

TEST(CProxySettingsTest, takesARangeOfAddressesForOneHost)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "p");
    settings.addDirectConnectHostsFromString("10.0.0.0/8");
    EXPECT_TRUE(settings.isDirectConnectHost("10.0.0.0/8"));
    for (const kx::String& url : Texts{"http://10.0.0.1/", "http://10.0.0.0/", "http://10.0.0.0/8"})
        EXPECT_EQ(settings.getProxyForURL(url), "p") << url;
}

TEST(CProxySettingsTest, takesAnEmptyHostForURLsWithoutOne)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "p");
    settings.addDirectConnectHost("");
    EXPECT_EQ(settings.getProxyForURL("http://:80/path"), "");
    EXPECT_EQ(settings.getProxyForURL("http://host/path"), "p");
}

TEST(CProxySettingsTest, trimsTheHostsOfAList)
{
    norla::CProxySettings settings;
    settings.addDirectConnectHostsFromString("\r\n;a\r\n;\vb");
    EXPECT_EQ(hostsOf(settings), (Texts{"a", "b"}));
}

TEST(CProxySettingsTest, readsAListOfHosts)
{
    norla::CProxySettings settings;
    settings.addDirectConnectHostsFromString("B; a,,c\td");
    EXPECT_EQ(hostsOf(settings), (Texts{"a", "b", "c", "d"}));
}

TEST(CProxySettingsTest, appendsToTheListsItFills)
{
    norla::CProxySettings settings;
    settings.setProxyForURLScheme("http", "p");
    settings.addDirectConnectHost("host");
    Texts texts{"first"};
    settings.getProxyURLSchemes(texts);
    settings.getDirectConnectHosts(texts);
    EXPECT_EQ(texts, (Texts{"first", "http", "host"}));
}

TEST(CProxySettingsTest, isEmptyAfterClear)
{
    norla::CProxySettings settings;
    settings.addProxiesFromString("p");
    settings.addDirectConnectHost("host");
    settings.clear();
    EXPECT_TRUE(proxiesOf(settings).empty());
    EXPECT_TRUE(hostsOf(settings).empty());
}

TEST(CProxySettingsTest, isEmptyAfterInitFromUserSettings)
{
    norla::CProxySettings settings;
    settings.addProxiesFromString("p");
    settings.addDirectConnectHost("host");
    settings.initFromUserSettings();
    EXPECT_TRUE(proxiesOf(settings).empty());
    EXPECT_TRUE(hostsOf(settings).empty());
}

TEST(CProxySettingsTest, createsNewInstancesThatAreEmpty)
{
    const auto first = norla::CProxySettings::createAndInitFromUserSettings();
    first->addProxiesFromString("p");
    const auto second = norla::CProxySettings::createAndInitFromUserSettings();
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(proxiesOf(*second).empty());
}

TEST(CProxySettingsTest, hasOneInstanceForTheUser)
{
    EXPECT_EQ(norla::CProxySettings::getUserSettings().get(), norla::CProxySettings::getUserSettings().get());
    EXPECT_TRUE(proxiesOf(*norla::CProxySettings::getUserSettings()).empty());
    EXPECT_TRUE(norla::CProxySettings::globalInstanceGuard());
}

// Runs after the settings are gone, as it is registered before they are made.
void askForTheSettingsAtExit()
{
    try {
        norla::CProxySettings::getUserSettings();
    } catch (const kx::CError& error) {
        std::fputs(error.what(), stderr);
    }
    std::_Exit(0);
}

TEST(CProxySettingsDeathTest, saysAtExitThatTheUsersSettingsAreGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        std::atexit(askForTheSettingsAtExit);
        norla::CProxySettings::getUserSettings();
        std::exit(1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^Construction of static object has failed\\.$");
}

constexpr int readerCount = 8;

/// Eight threads that do the same again and again, until the end of their life.
template <typename TAction>
class CReaders {
public:
    explicit CReaders(TAction action)
    {
        for (int i = 0; i < readerCount; ++i) {
            m_threads.emplace_back([this, action] {
                do {
                    action();
                    ++m_rounds;
                } while (!m_stop);
            });
        }
    }
    CReaders(const CReaders&) = delete;
    CReaders& operator=(const CReaders&) = delete;
    ~CReaders()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

    int getRounds() const { return m_rounds; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::vector<std::thread> m_threads;
};

// The writer goes on until the readers have had their turns.
TEST(CProxySettingsTest, showsReadersAllOfAListOrNothing)
{
    norla::CProxySettings settings;
    CReaders readers([&settings] {
        const size_t count = hostsOf(settings).size();
        EXPECT_TRUE(count == 0 || count == 3) << count;
    });
    while (readers.getRounds() < 200 * readerCount) {
        settings.addDirectConnectHostsFromString("a b c");
        settings.clear();
    }
}

TEST(CProxySettingsTest, neverAnswersFromTheMiddleOfAList)
{
    norla::CProxySettings settings;
    CReaders readers([&settings] {
        const kx::String proxy = settings.getProxyForURL("http://a/");
        EXPECT_TRUE(proxy.isEmpty() || proxy == "last") << proxy;
    });
    kx::String list;
    for (int i = 0; i < 100; ++i)
        list += "http=middle ";
    while (readers.getRounds() < 200 * readerCount) {
        settings.addProxiesFromString(list + "http=last");
        settings.addProxiesFromString(list + "http=");
    }
}

// The host is direct whenever there is a proxy.
TEST(CProxySettingsTest, answersFromProxiesAndHostsOfOneMoment)
{
    norla::CProxySettings settings;
    CReaders readers([&settings] { EXPECT_EQ(settings.getProxyForURL("http://direct/"), ""); });
    while (readers.getRounds() < 5000 * readerCount) {
        settings.addDirectConnectHostsFromString("a direct z");
        settings.addProxiesFromString("p:1");
        settings.clear();
    }
}

struct CSpanRow {
    const char* name;
    void (*action)(norla::CProxySettings&);
};

/// What is one step to readers: the lock is taken at its beginning and given back at its end.
class CProxySettingsStepTest : public testing::TestWithParam<CSpanRow> {};

TEST_P(CProxySettingsStepTest, holdsTheLockThroughout)
{
    norla::CProxySettings settings;
    settings.addProxiesFromString("p:1");
    settings.addDirectConnectHost("direct");
    const support::CLockCalls locks(settings);
    GetParam().action(settings);
    EXPECT_EQ(locks.spanCount(), 1);
    EXPECT_EQ(locks.heldCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, CProxySettingsStepTest,
    testing::ValuesIn(std::vector<CSpanRow>{
        {"listOfProxies",
            [](norla::CProxySettings& settings) { settings.addProxiesFromString("a:1 http=b;ftp=,https://c:2 d"); }},
        {"listOfOneProxy", [](norla::CProxySettings& settings) { settings.addProxiesFromString("a:1"); }},
        {"listOfHosts", [](norla::CProxySettings& settings) { settings.addDirectConnectHostsFromString("a b;c,d"); }},
        {"clear", [](norla::CProxySettings& settings) { settings.clear(); }},
        {"initFromUserSettings", [](norla::CProxySettings& settings) { settings.initFromUserSettings(); }},
        {"proxyForAURL", [](norla::CProxySettings& settings) { settings.getProxyForURL("http://other/"); }},
        {"proxyForADirectURL", [](norla::CProxySettings& settings) { settings.getProxyForURL("http://direct/"); }},
        {"hosts", [](norla::CProxySettings& settings) { hostsOf(settings); }},
        {"isDirect", [](norla::CProxySettings& settings) { settings.isDirectConnectHost("direct"); }},
        {"proxyForAScheme", [](norla::CProxySettings& settings) { settings.getProxyForURLScheme("http"); }},
        {"setProxy", [](norla::CProxySettings& settings) { settings.setProxyForURLScheme("http", "p"); }},
        {"addHost", [](norla::CProxySettings& settings) { settings.addDirectConnectHost("host"); }},
        {"removeHost", [](norla::CProxySettings& settings) { settings.removeDirectConnectHost("direct"); }},
    }),
    [](const testing::TestParamInfo<CSpanRow>& row) { return row.param.name; });

class CUserProxySettingsTest : public testing::Test {
protected:
    static norla::CProxySettings& settings() { return *norla::CProxySettings::getUserSettings(); }
    ~CUserProxySettingsTest() override { settings().clear(); }
};

TEST_F(CUserProxySettingsTest, areChangedWhileEightThreadsReadThem)
{
    settings().addDirectConnectHost("direct");
    CReaders readers([] {
        const kx::String proxy = settings().getProxyForURL("http://a/");
        EXPECT_TRUE(proxy.isEmpty() || proxy == "p:1" || proxy == "q:2") << proxy;
        EXPECT_EQ(settings().getProxyForURL("http://direct/"), "");
        settings().isDirectConnectHost("a");
        settings().getProxyForURLScheme("ftp");
        hostsOf(settings());
    });
    while (readers.getRounds() < 200 * readerCount) {
        settings().addProxiesFromString("p:1");
        settings().addDirectConnectHostsFromString("a b c");
        settings().setProxyForURLScheme("http", "q:2");
        settings().removeDirectConnectHost("a");
        settings().setProxyForURLScheme("http", "");
    }
}

TEST_F(CUserProxySettingsTest, areChangedWhileEightThreadsSetUpRequests)
{
    CReaders readers([] {
        const auto request = kx::newObj<norla::CNetRequest>();
        request->setURL("http://a/");
        request->setProxyForCurrentURLFromUserSettings();
    });
    while (readers.getRounds() < 20 * readerCount) {
        settings().addProxiesFromString("p:1 https=q:2");
        settings().addDirectConnectHost("a");
        settings().clear();
    }
}

} // namespace
