// The example downloads, run as a person runs it.
#include "tests/live/exampleRun.h"
#include "tests/support/CBusyPort.h"
#include "tests/support/CChildProcess.h"
#include "tests/support/CDescriptor.h"
#include "tests/support/CFTPServer.h"
#include "tests/support/CNginxServer.h"
#include "tests/support/CTemporaryFolder.h"
#include "tests/support/CTestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>

namespace {

using live::contentOf;
using support::CProcessRun;

class DownloadsExampleTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<support::CNginxServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    static support::CNginxServer& server() { return *s_server; }

    CProcessRun downloads(std::vector<std::string> urls, CProcessRun::Terminal terminal = CProcessRun::Terminal::None)
    {
        urls.insert(urls.begin(),
            {"downloads", "--ca", support::CTestCertificates::get().caFile().string(), folder().string()});
        return live::run(urls, terminal);
    }

    std::filesystem::path folder() const { return m_folder.path(); }

    size_t fileCount() const
    {
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()));
    }

private:
    static inline std::unique_ptr<support::CNginxServer> s_server;
    support::CTemporaryFolder m_folder;
};

TEST_F(DownloadsExampleTest, makesAFileOfEachURL)
{
    const support::CFTPServer ftp;
    std::ofstream(ftp.root() / "by-ftp.txt") << "file by ftp";
    std::ofstream(server().root() / "by-https.txt") << "file by https";
    const std::string ftpURL = "ftp://user:secret@127.0.0.1:" + std::to_string(ftp.getPort()) + "/by-ftp.txt";
    const auto result
        = downloads({server().url("/digits.txt?query/with=slash"), server().httpsURL("/by-https.txt"), ftpURL});
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
    EXPECT_EQ(result.errors(), "");
    EXPECT_EQ(contentOf(folder() / "digits.txt"), "0123456789");
    EXPECT_EQ(contentOf(folder() / "by-https.txt"), "file by https");
    EXPECT_EQ(contentOf(folder() / "by-ftp.txt"), "file by ftp");
    EXPECT_EQ(fileCount(), 3U);
}

TEST_F(DownloadsExampleTest, downloadsManyAtOnce)
{
    std::vector<std::string> urls;
    for (int i = 0; i < 64; ++i) {
        const std::string name = "many-" + std::to_string(i);
        std::ofstream(server().root() / name) << std::string(20'000, static_cast<char>('a' + i % 26));
        urls.push_back(server().url("/" + name));
    }
    const auto result = downloads(urls);
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(
            contentOf(folder() / ("many-" + std::to_string(i))), std::string(20'000, static_cast<char>('a' + i % 26)));
}

TEST_F(DownloadsExampleTest, tellsWhatHasFailedAndKeepsTheRest)
{
    const auto result = downloads({server().url("/status/404"), server().url("/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 1);
    EXPECT_EQ(result.errors(),
        "downloads: " + server().url("/status/404")
            + ": HTTP response code said error (response code: http 404)\n  404 Not Found\n  Not here\n");
    EXPECT_EQ(contentOf(folder() / "digits.txt"), "0123456789");
    EXPECT_EQ(fileCount(), 1U);
}

TEST_F(DownloadsExampleTest, showsALineOfProgressForEachOnATerminal)
{
    const auto result
        = downloads({server().url("/digits.txt"), server().url(server().big(1 << 20))}, CProcessRun::Terminal::Errors);
    EXPECT_NE(result.errors().find("\033[Kdigits.txt: 10 of 10 bytes\n"), std::string::npos) << result.errors();
    EXPECT_NE(result.errors().find("\033[Kbig-1048576.bin: 1048576 of 1048576 bytes\n"), std::string::npos)
        << result.errors();
}

TEST_F(DownloadsExampleTest, refusesTwoFilesOfOneName)
{
    const auto result = downloads({server().url("/digits.txt"), server().url("/noranges/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(result.errors(), "downloads: two files named digits.txt\nTry 'downloads --help'.\n");
    EXPECT_EQ(fileCount(), 0U);
}

TEST_F(DownloadsExampleTest, refusesAURLWithoutAFileName)
{
    const auto result = downloads({server().url("/folder/")});
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(result.errors(),
        "downloads: no file name in the URL " + server().url("/folder/") + "\nTry 'downloads --help'.\n");
}

TEST_F(DownloadsExampleTest, takesNoLoginForAFileName)
{
    for (const std::string end : {"", "?id=5", "?file=/x"}) {
        const auto result = downloads({"http://ann:secret@127.0.0.1:9" + end});
        EXPECT_EQ(result.exitStatus(), 2);
        EXPECT_EQ(result.errors(),
            "downloads: no file name in the URL http://127.0.0.1:9" + end + "\nTry 'downloads --help'.\n");
    }
}

TEST_F(DownloadsExampleTest, takesNoNameThatAPartHas)
{
    const auto result = downloads({server().url("/digits.txt.norla-record.new")});
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(fileCount(), 0U);
}

TEST_F(DownloadsExampleTest, tellsThatItCannotWrite)
{
    const auto result = live::run({"downloads", "/nowhere", server().url("/digits.txt"), server().url("/small")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_EQ(result.errors(), "downloads: The folder '/nowhere' cannot be written: No such file or directory\n");
}

TEST_F(DownloadsExampleTest, keepsTheRestWhenAFileCannotBeMade)
{
    const auto taken = folder() / "small";
    std::filesystem::create_directory(taken);
    const auto result = downloads({server().url("/small"), server().url("/digits.txt")});
    EXPECT_EQ(result.exitStatus(), 3);
    EXPECT_EQ(result.errors(), "downloads: The file '" + taken.string() + "' cannot be written: Is a directory.\n");
    EXPECT_EQ(contentOf(folder() / "digits.txt"), "0123456789");
}

TEST_F(DownloadsExampleTest, takesMoreURLsThanItMayHaveFilesOpen)
{
    std::vector<std::string> command{"/bin/sh", "-c", "ulimit -n 512; exec \"$@\"", "sh"};
    for (const std::string& word : live::prepared({.arguments = {"downloads", folder().string()}}).arguments)
        command.push_back(word);
    for (int i = 0; i < 600; ++i) {
        const std::string name = "of-600-" + std::to_string(i);
        std::ofstream(server().root() / name) << i;
        command.push_back(server().url("/" + name));
    }
    const CProcessRun result({.arguments = command, .environment = support::inheritedLibraryPath()});
    EXPECT_EQ(result.exitStatus(), 0) << result.errors();
    EXPECT_EQ(contentOf(folder() / "of-600-599"), "599");
    EXPECT_EQ(fileCount(), 600U);
}

TEST_F(DownloadsExampleTest, countsWhatASignalKeepsFromBeginning)
{
    const live::CSignalDisposition disposition(SIGINT, SIG_DFL);
    const support::CBusyPort busy;
    const support::CTemporaryFolder told;
    const std::string file = told.write("errors", "");
    const support::CDescriptor errors(open(file.c_str(), O_WRONLY | O_CLOEXEC));
    std::vector<std::string> command = live::prepared({.arguments = {"downloads", folder().string()}}).arguments;
    for (int i = 0; i < 142; ++i)
        command.push_back(busy.url("/" + std::to_string(i)));
    support::CChildProcess process({.arguments = command, .errors = errors.get()});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fileCount() < 100 && std::chrono::steady_clock::now() < limit)
        process.waitForEnd(std::chrono::milliseconds(5));
    EXPECT_EQ(kill(process.getPid(), SIGINT), 0);
    EXPECT_TRUE(process.waitForEnd(std::chrono::seconds(10)));
    EXPECT_EQ(process.exitStatus(), 128 + SIGINT);
    const std::string lines = contentOf(file);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 101) << lines;
    EXPECT_TRUE(lines.ends_with("/99: withdrawn\ndownloads: not begun: 42 more\n")) << lines;
}

/// With the number of a signal, by which the program is ended while it downloads.
class DownloadsSignalTest : public DownloadsExampleTest, public testing::WithParamInterface<int> {
protected:
    /// Starts a download that comes at once and a slow one, and the signal when both have begun.
    /// @param errors where the program's standard error goes; -1: nowhere
    /// @return the exit status; nothing when it goes on
    std::optional<int> interrupt(int errors = -1)
    {
        support::CChildProcess process({.arguments = {NORLA_EXAMPLES_DIR "/downloads", folder().string(),
                                            server().url("/digits.txt"), server().url("/slow.bin")},
            .errors = errors});
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (partSize() == 0 || contentOf(folder() / "digits.txt").empty()) { // named as soon as it has come
            if (process.waitForEnd(std::chrono::milliseconds(5)) || std::chrono::steady_clock::now() > limit)
                return {};
        }
        EXPECT_EQ(kill(process.getPid(), GetParam()), 0);
        process.waitForEnd(std::chrono::seconds(10));
        return process.exitStatus();
    }

private:
    /// @return the size of what is being written, 0 before there is anything
    std::uintmax_t partSize() const
    {
        std::error_code gone;
        std::uintmax_t size = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            if (entry.path().extension() == ".part")
                size = entry.file_size(gone);
        }
        return gone ? 0 : size;
    }

    const live::CSignalDisposition m_disposition{GetParam(), SIG_DFL};
};

TEST_P(DownloadsSignalTest, leavesNoHalfFileAndKeepsTheOthers)
{
    EXPECT_EQ(interrupt(), 128 + GetParam());
    EXPECT_EQ(contentOf(folder() / "digits.txt"), "0123456789");
    EXPECT_EQ(fileCount(), 1U);
}

TEST_P(DownloadsSignalTest, tellsWhatIsWithdrawn)
{
    const support::CTemporaryFolder told;
    const std::string file = told.write("errors", "");
    const support::CDescriptor errors(open(file.c_str(), O_WRONLY | O_CLOEXEC));
    interrupt(errors.get());
    EXPECT_EQ(contentOf(file), "downloads: " + server().url("/slow.bin") + ": withdrawn\n");
}

INSTANTIATE_TEST_SUITE_P(All, DownloadsSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
    [](const testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

} // namespace
