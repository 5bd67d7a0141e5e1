// The example get, run as a person runs it: where its files go, and what it says of them.
#include "examples/amounts.h"
#include "tests/live/CGetRun.h"
#include "tests/support/CFTPServer.h"
#include "tests/support/CScriptedServer.h"
#include "tests/support/errorOf.h"
#include "tests/support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using live::CGetRun;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;

constexpr const char* digitsDigest = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";
constexpr const char* otherDigest = "0000000000000000000000000000000000000000000000000000000000000000";

TEST(AmountsTest, areShownWithThreeDigitsAndAUnit)
{
    EXPECT_EQ(shownSize(0), "0 B");
    EXPECT_EQ(shownSize(999), "999 B");
    EXPECT_EQ(shownSize(1000), "1.0 KiB");
    EXPECT_EQ(shownSize(3.25 * (1 << 20)), "3.2 MiB");
    EXPECT_EQ(shownSize(99.96 * (1 << 20)), "100 MiB");
    EXPECT_EQ(shownSize(9e18), "7.8 EiB");
}

TEST(AmountsTest, areTimesThatPeopleRead)
{
    EXPECT_EQ(shownTime(0.9), "0:00");
    EXPECT_EQ(shownTime(754), "12:34");
    EXPECT_EQ(shownTime(3 * 3600 + 7 * 60), "3:07:00");
    EXPECT_EQ(shownTime(2.0 * 24 * 3600), "2 days");
    EXPECT_EQ(shownTime(1e300), "999 days");
}

TEST(AmountsTest, areReadWithTheirEndings)
{
    EXPECT_EQ(sizeOf("800", "it"), 800);
    EXPECT_EQ(sizeOf("500k", "it"), 500 << 10);
    EXPECT_EQ(sizeOf("2M", "it"), 2 << 20);
    EXPECT_EQ(sizeOf("3g", "it"), 3LL << 30);
    for (const char* const none : {"", "k", "0", "-1", "1.5M", "1T", "1 M", "9223372036854775807k"}) {
        EXPECT_EQ(support::messageOf([&] { sizeOf(kx::String::fromLatin1(none), "it"); }).toUTF8(),
            "it is no size such as 800, 500k, 1M or 2G: '" + std::string(none) + "'");
    }
}

class GetExampleTest : public testing::Test, protected CGetRun {};

TEST_F(GetExampleTest, makesAFileOfEachURLAndTellsOfIt)
{
    const support::CFTPServer ftp;
    support::writeFile(ftp.root() / "by-ftp.txt", "file by ftp");
    support::writeFile(server().root() / "by-https.txt", "file by https");
    const auto result
        = get({"--ca", caFile(), server().url("/digits.txt?query/with=slash"), server().httpsURL("/by-https.txt"),
            "ftp://user:secret@127.0.0.1:" + std::to_string(ftp.getPort()) + "/by-ftp.txt"});
    EXPECT_EQ(result.exitStatus(), 0);
    EXPECT_THAT(files(), ElementsAre("by-ftp.txt=file by ftp", "by-https.txt=file by https", "digits.txt=0123456789"));
    EXPECT_THAT(result.errors(), HasSubstr("get: digits.txt: 10 B\n"));
    EXPECT_THAT(result.errors(), MatchesRegex(".*\nget: 3 files, 34 B in [0-9]:[0-5][0-9], [^\n]*B/s\n"));
    EXPECT_EQ(result.output(), "");
}

TEST_F(GetExampleTest, saysNothingWhenItIsToBeQuiet)
{
    EXPECT_EQ(get({"--quiet", server().url("/digits.txt")}).errors(), "");
    const auto result = get({"--quiet", server().url("/status/404")});
    EXPECT_THAT(result.errors(), MatchesRegex("get: [^\n]*404[^\n]*\n"));
}

TEST_F(GetExampleTest, writesWhereItIsTold)
{
    EXPECT_EQ(live::run({"get", "--output", folder() / "other", server().url("/digits.txt")}).exitStatus(), 0);
    EXPECT_THAT(files(), ElementsAre("other=0123456789"));
}

TEST_F(GetExampleTest, writesIntoTheCurrentFolderOtherwise)
{
    const auto program = live::prepared({.arguments = {"get"}}).arguments.front();
    const support::CProcessRun result({.arguments
        = {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", folder(), program, server().url("/digits.txt")},
        .environment = support::inheritedLibraryPath()});
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
    EXPECT_THAT(files(), ElementsAre("digits.txt=0123456789"));
}

TEST_F(GetExampleTest, takesURLsFromAFileAndFromItsInput)
{
    const std::string list = "# what there is\n\n  " + server().url("/digits.txt") + " \r\n";
    const auto byFile = get({"--input", elsewhere("list", list), server().url("/small")});
    EXPECT_EQ(byFile.exitStatus(), 1); // there is no such file
    EXPECT_THAT(files(), ElementsAre("digits.txt=0123456789"));
    const auto byInput
        = live::run({.arguments = {"get", "--skip", "--directory", folder(), "--input", "-"}, .input = list});
    EXPECT_THAT(byInput.errors(), HasSubstr("get: digits.txt: is there already\nget: 1 file, "));
    EXPECT_EQ(byInput.exitStatus(), 0);
    EXPECT_EQ(get({"--input", "/nowhere/list"}).exitStatus(), 3);
}

TEST_F(GetExampleTest, fetchesTheOthersWhereOneFails)
{
    const auto result = get({server().url("/status/404"), server().url("/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 1);
    EXPECT_THAT(files(), ElementsAre("digits.txt=0123456789"));
    EXPECT_THAT(result.errors(), HasSubstr("404"));
    EXPECT_THAT(result.errors(), HasSubstr("\nget: 1 of 2 files, 10 B in "));
}

TEST_F(GetExampleTest, triesAgainAndSaysSoUnlessItIsToBeQuiet)
{
    support::CScriptedServer scripted;
    const std::vector<std::string> loud{scripted.url("/loud")};
    const std::vector<std::string> quiet{"--quiet", scripted.url("/quiet")};
    for (const auto& words : {loud, quiet}) {
        scripted.onConnection().readHead();
        scripted.onConnection().readHead().send(
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
        const auto result = get(words);
        EXPECT_EQ(result.exitStatus(), 0);
        if (words == loud) {
            EXPECT_THAT(result.errors(), MatchesRegex("get: The download of '[^\n]*/loud' is tried again: .*"));
        } else {
            EXPECT_EQ(result.errors(), "");
        }
    }
    EXPECT_THAT(files(), ElementsAre("loud=body", "quiet=body"));
}

TEST_F(GetExampleTest, givesNoNameThatLeavesTheFolder)
{
    support::CScriptedServer scripted;
    scripted.onConnection().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
    const auto result = get({scripted.url("/folder/..%2f..%2f.profile")});
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
    EXPECT_THAT(files(), ElementsAre("profile=body"));
}

TEST_F(GetExampleTest, fetchesNothingWhereTwoFilesHadTheSameName)
{
    const auto result = get({server().url("/digits.txt"), server().url("/noranges/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(result.errors(), "get: two files named digits.txt\nTry 'get --help'.\n");
    EXPECT_THAT(files(), IsEmpty());
}

TEST_F(GetExampleTest, takesNoNameThatAPartHas)
{
    support::writeFile(server().root() / "digits.txt.norla-record", "of another file");
    EXPECT_EQ(get({server().url("/digits.txt.norla-record")}).exitStatus(), 0);
    EXPECT_THAT(files(), ElementsAre("digits.txt.norla-record_=of another file"));
}

TEST_F(GetExampleTest, tellsThatThereIsNoFolder)
{
    const auto result = live::run({"get", "--directory", "/nowhere", server().url("/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_EQ(result.errors(), "get: The folder '/nowhere' cannot be written: No such file or directory\n");
    EXPECT_EQ(live::run({"get", "--output", "/nowhere/file", server().url("/digits.txt")}).exitStatus(), 3);
}

TEST_F(GetExampleTest, leavesWhatIsThere)
{
    write("digits.txt", "mine");
    const auto result = get({server().url("/digits.txt"), server().url("/gzip/text.txt")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_EQ(content("digits.txt"), "mine");
    EXPECT_EQ(content("text.txt").size(), 10000U);
    EXPECT_THAT(
        result.errors(), HasSubstr("digits.txt' is there already: --overwrite replaces it, --skip leaves it\n"));
}

TEST_F(GetExampleTest, leavesWhatIsThereAndIsContentWhenItIsToldTo)
{
    write("digits.txt", "mine");
    EXPECT_EQ(get({"--skip", server().url("/digits.txt")}).exitStatus(), 0);
    EXPECT_EQ(content("digits.txt"), "mine");
}

TEST_F(GetExampleTest, replacesWhatIsThereWhenItIsToldTo)
{
    write("digits.txt", "mine");
    EXPECT_EQ(get({"--overwrite", server().url("/digits.txt")}).exitStatus(), 0);
    EXPECT_EQ(content("digits.txt"), "0123456789");
}

TEST_F(GetExampleTest, neverReplacesAFolder)
{
    std::filesystem::create_directory(folder() / "digits.txt");
    const auto result = get({"--overwrite", server().url("/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_THAT(result.errors(), HasSubstr("digits.txt' cannot be written: Is a directory\n"));
}

TEST_F(GetExampleTest, keepsNothingThatHasAnotherDigest)
{
    const auto result = get({"--sha256", otherDigest, server().url("/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 1);
    EXPECT_THAT(files(), IsEmpty());
    EXPECT_THAT(result.errors(), HasSubstr(digitsDigest));
}

TEST_F(GetExampleTest, knowsByItsDigestThatAFileIsThere)
{
    EXPECT_EQ(get({"--sha256", digitsDigest, server().url("/digits.txt")}).exitStatus(), 0);
    const auto again = get({"--sha256", digitsDigest, server().url("/digits.txt")});
    EXPECT_EQ(again.exitStatus(), 0);
    EXPECT_THAT(again.errors(), HasSubstr("get: digits.txt: is there already\n"));
    const auto other = get({"--skip", "--sha256", otherDigest, server().url("/digits.txt")});
    EXPECT_EQ(other.exitStatus(), 3);
    EXPECT_EQ(content("digits.txt"), "0123456789");
}

TEST_F(GetExampleTest, takesNoEmptyValueForNone)
{
    for (const char* const option : {"--sha256", "--known-hosts", "--output", "--user"}) {
        const auto result = get({option, "", server().url("/digits.txt")});
        EXPECT_EQ(result.exitStatus(), 2) << option;
        EXPECT_THAT(result.errors(), HasSubstr("get: option '" + std::string(option) + "' needs a value: "));
    }
    EXPECT_THAT(files(), IsEmpty());
}

TEST_F(GetExampleTest, takesDigestsFromAList)
{
    const std::string all = std::string(digitsDigest) + " *folder/digits.txt\n" + otherDigest + "  text.txt\n";
    const auto result
        = get({"--checksums", elsewhere("SUMS", all), server().url("/digits.txt"), server().url("/gzip/text.txt")});
    EXPECT_EQ(result.exitStatus(), 1);
    EXPECT_THAT(files(), ElementsAre("digits.txt=0123456789"));
}

TEST_F(GetExampleTest, fetchesNothingThatIsNotInTheList)
{
    const std::string list = elsewhere("SUMS", std::string(digitsDigest) + "  digits.txt\n");
    const auto result = get({"--checksums", list, server().url("/digits.txt"), server().url("/small")});
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(result.errors(), "get: no digest for small in " + list + "\nTry 'get --help'.\n");
    EXPECT_THAT(files(), IsEmpty());
}

TEST_F(GetExampleTest, namesTheLineOfAListThatItCannotRead)
{
    const std::string line = std::string(digitsDigest) + "  digits.txt\n";
    for (const std::string& wrong : {std::string("digits.txt\n"), line.substr(1), std::string(digitsDigest) + "\n",
             "SHA256 (digits.txt) = " + std::string(digitsDigest) + "\n", otherDigest + line.substr(64)}) {
        const std::string list = elsewhere("SUMS", line + wrong);
        const auto result = get({"--checksums", list, server().url("/digits.txt")});
        EXPECT_EQ(result.exitStatus(), 2);
        EXPECT_THAT(result.errors(), HasSubstr("get: line 2 of " + list)) << wrong;
    }
}

/// A server that gives its file a name.
class GetNamesTest : public GetExampleTest {
protected:
    GetNamesTest()
    {
        m_named.onConnection().readHead().send(
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n"
            "Content-Disposition: attachment; filename=\"../report.pdf\"\r\n\r\nbody");
    }

    support::CScriptedServer m_named;
};

TEST_F(GetNamesTest, areThoseOfTheURLs)
{
    EXPECT_EQ(get({m_named.url("/id=5")}).exitStatus(), 0);
    EXPECT_THAT(files(), ElementsAre("id=5=body"));
}

TEST_F(GetNamesTest, areThoseOfTheServerWhenThatIsAskedFor)
{
    const auto result = get({"--server-names", m_named.url("/id=5")});
    EXPECT_EQ(result.exitStatus(), 0);
    EXPECT_THAT(files(), ElementsAre("report.pdf=body"));
    EXPECT_THAT(result.errors(), HasSubstr("get: report.pdf: 4 B\n"));
}

TEST_F(GetNamesTest, takeNothingsPlace)
{
    write("report.pdf", "mine");
    const auto result = get({"--server-names", m_named.url("/id=5")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_THAT(files(), ElementsAre("id=5=body", "report.pdf=mine"));
    EXPECT_THAT(result.errors(), HasSubstr("cannot have the name 'report.pdf' that the server gives it"));
}

TEST_F(GetNamesTest, takeNoPlaceOfAnotherFileOfTheRun)
{
    m_named.onConnection().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n"
                                           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\nother");
    const auto result
        = get({"--server-names", "--overwrite", "--at-once", "1", m_named.url("/id=5"), m_named.url("/id=6")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_THAT(files(), ElementsAre("id=6=other", "report.pdf=body"));
    EXPECT_THAT(result.errors(), HasSubstr("cannot have the name 'report.pdf' that the server gives it: File exists"));
}

TEST_F(GetExampleTest, keepsTheTimeOfAFile)
{
    const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000);
    support::writeFile(server().root() / "old.txt", "old");
    std::filesystem::last_write_time(server().root() / "old.txt", then);
    get({"--keep-time", server().url("/old.txt")});
    EXPECT_LT(std::filesystem::last_write_time(folder() / "old.txt") - then, std::chrono::seconds(1));
}

// A quarter of the limit is for each, and it begins behind the first megabyte and a half.
TEST_F(GetExampleTest, isNoFasterThanItsLimit)
{
    constexpr std::uintmax_t size = 8 << 20;
    std::vector<std::string> words{"--limit", "8M"};
    for (std::uintmax_t more = 0; more < 4; ++more)
        words.push_back(server().url(server().big(size + more)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(words).exitStatus(), 0);
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2800));
}

TEST_F(GetExampleTest, logsIn)
{
    const std::string url = server().url("/private/digits.txt");
    const auto result = live::run(
        {.arguments = {"get", "--directory", folder(), "--user", "user", url}, .environment = {"GET_PASSWORD=secret"}});
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
    EXPECT_THAT(server().lastAccess(), HasSubstr("auth=user"));
    EXPECT_THAT(get({"--user", "user", url, "http://other.example/x"}).errors(),
        HasSubstr("get: --user is for one host, and not for "));
}

} // namespace
