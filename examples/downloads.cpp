// Downloads many URLs at once into files of their names. Ctrl-C withdraws what is still running.
#include "examples/CAddress.h"
#include "examples/localFiles.h"
#include "examples/naming.h"
#include "examples/runProgram.h"
#include "examples/terminal.h"
#include "kx/threads/CSignal.h"
#include "norla/async/CAsyncNetRequestThread.h"
#include "norla/core/CFileSink.h"
#include "norla/core/CNetRequest.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const CProgram program{
    .name = "downloads",
    .operands = {"FOLDER", "URL..."},
    .purpose = R"(Downloads the URLs (http, https, ftp, ftps, sftp) at once. Each becomes a file
in FOLDER, named after the last part of its path, as soon as all of it has come.
)",
    .options = {{"--ca", "FILE", "trust the certificates in this file only"}},
    .notes = R"(A URL may hold a user name: ftp://name@host/file. The password is that of the
environment variable DOWNLOADS_PASSWORD, or is asked for at the terminal. One in
the URL (ftp://name:password@host/file) can be seen by all users of this machine
(ps). SFTP servers are believed that are in ~/.ssh/known_hosts.
)",
};

volatile std::sig_atomic_t interruption = 0; // the signal's number

/// The first signal withdraws what is running, a second one ends the program at once.
void noticeInterruptions()
{
    struct sigaction noticing {};
    noticing.sa_handler = [](int number) { interruption = number; };
    noticing.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        sigaction(number, nullptr, &before);
        if (before.sa_handler != SIG_IGN) // as under nohup
            sigaction(number, &noticing, nullptr);
    }
}

namespace fs = std::filesystem;

fs::path fileNameOf(const std::string& url, const CAddress& address)
{
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
        throw usageError("no file name in the URL " + address.url());
    return name;
}

/// One URL on its way into a file, which has its name as soon as all of it is there.
class CDownload : public kx::CBase, public virtual norla::CNetRequest::IDoneListener {
public:
    CDownload(const CAddress& address, const fs::path& file, const Path& authority)
        : m_address(address)
        , m_name(shownPath(file.filename().native()))
    {
        address.applyTo(*m_request);
        if (!authority.isEmpty())
            m_request->setRootCertBundlePath(authority);
        m_sink
            = withLocalFile([&] { return kx::newObj<norla::CFileSink>(*m_request, Path::fromBytes(file.native())); });
    }

    /// From now on the request and this object keep each other, up to letGo().
    void start(norla::IAsyncNetRequestManager& manager)
    {
        m_request->setReceiveDataSink(m_sink.get());
        m_request->setDoneListener(this);
        manager.addRequest(m_request.get());
    }

    /// Called on the thread of the transfers.
    void onNetRequestDone(norla::CNetRequest*, const kx::CError* error) override
    {
        try {
            if (error)
                error->throwClone();
            withLocalFile([&] { m_sink->finish(); });
        } catch (const kx::CError& failure) {
            const bool isOfFile = failure.getDomain().isEmpty() || exitCodeOf(failure) == exitLocalFile;
            const kx::String message = failure.getMessage() + moreAbout(failure, m_request.get());
            m_error = kx::newObj<kx::CError>(m_address.url() + ": " + message, kx::String(isOfFile ? L"file" : L""));
        }
        m_hasEnded = true;
        m_ended.set();
    }

    /// @return whether it has ended within 100 ms
    bool waitForEnd() { return m_ended.wait(100); }

    /// When the thread of the transfers has stopped. @return why there is no file; null when there is one
    kx::P<kx::CError> letGo()
    {
        m_request->reset();
        m_sink = nullptr; // which removes half a file
        return m_hasEnded ? m_error : kx::newObj<kx::CError>(m_address.url() + ": withdrawn");
    }

    /// Both on the thread of the transfers.
    bool hasEnded() const { return m_hasEnded; }
    kx::String progress() const
    {
        const auto total = static_cast<long long>(m_request->getDownloadSize());
        kx::String text = m_name + ": " + kx::toString(m_sink->getFile().getLength());
        if (total > 0)
            text += " of " + kx::toString(total);
        return text + " bytes";
    }

private:
    const CAddress m_address;
    const kx::String m_name;
    kx::P<norla::CFileSink> m_sink;
    kx::P<kx::CError> m_error;
    bool m_hasEnded = false;
    kx::CSignal m_ended;
    const kx::P<norla::CNetRequest> m_request = kx::newObj<norla::CNetRequest>();
};

using Downloads = std::vector<kx::P<CDownload>>;

/// Keeps a line for each download on the terminal, or as many as it has room for, those that still run first.
class CProgress : public kx::CBase, public virtual norla::CAsyncNetRequestThread::IProgressHandler {
public:
    explicit CProgress(const Downloads& downloads)
        : m_downloads(downloads)
    {
    }

    void onProgress() override
    {
        const CTerminalSize size = terminalSize(STDERR_FILENO);
        const size_t rows = std::max<size_t>(size.rows, 2) - 1; // the cursor has one
        std::string text;
        const auto lines = linesFor(rows);
        for (const kx::String& line : lines)
            text += "\r\033[K" + fitted(line, size.columns - 1) + "\n";
        if (text == m_shown)
            return;
        if (m_shownLines > 0)
            std::fprintf(stderr, "\033[%zuA", std::min(m_shownLines, rows)); // back to the first line
        std::fputs(text.c_str(), stderr);
        m_shown = text;
        m_shownLines = lines.size();
    }

private:
    kx::TArray<kx::String> linesFor(size_t rows) const
    {
        Downloads order = m_downloads;
        const bool hasRoom = order.size() <= rows;
        if (!hasRoom)
            std::stable_partition(order.begin(), order.end(), [](const auto& each) { return !each->hasEnded(); });
        kx::TArray<kx::String> lines;
        for (size_t i = 0; i < (hasRoom ? order.size() : rows - 1); ++i)
            lines.push_back(order[i]->progress());
        if (!hasRoom) {
            const auto ended
                = std::count_if(order.begin(), order.end(), [](const auto& each) { return each->hasEnded(); });
            lines.push_back(kx::toString(static_cast<long long>(ended)) + " of "
                + kx::toString(static_cast<long long>(order.size())) + " have ended");
        }
        return lines;
    }

    const Downloads& m_downloads;
    std::string m_shown;
    size_t m_shownLines = 0;
};

/// Blocks until all have ended, or until a signal.
void run(const Downloads& downloads)
{
    const auto progress = canGoUp(STDERR_FILENO) ? kx::newObj<CProgress>(downloads) : nullptr;
    const auto thread = kx::newObj<norla::CAsyncNetRequestThread>(progress.get());
    for (const auto& download : downloads)
        download->start(*thread);
    thread->start();
    for (const auto& download : downloads) {
        while (interruption == 0 && thread->isAlive() && !download->waitForEnd())
            continue;
    }
    thread->stop(true); // withdraws what still runs
}

/// Tells what has failed. @return the exit code
int finish(const Downloads& downloads)
{
    int code = exitDone;
    for (const auto& download : downloads) {
        const auto error = download->letGo();
        if (error && (tellError(program.name, *error) == exitFailed || code == exitDone))
            code = exitCodeOf(*error);
    }
    return interruption == 0 ? code : exitSignal + interruption;
}

int downloadAll(const CArguments& arguments)
{
    const fs::path folder = arguments.operands().front();
    const Path authority = arguments.has("--ca") ? readablePath(arguments.value("--ca")) : Path();
    Downloads downloads;
    std::set<fs::path> names;
    for (size_t i = 1; i < arguments.operands().size(); ++i) {
        const std::string& url = arguments.operands()[i];
        CAddress address(url);
        const fs::path name = fileNameOf(url, address);
        if (!names.insert(name).second)
            throw usageError("two files named " + shownPath(name.native()));
        address.completeLogin("DOWNLOADS_PASSWORD");
        downloads.push_back(kx::newObj<CDownload>(address, folder / name, authority));
    }
    noticeInterruptions();
    run(downloads);
    return finish(downloads);
}

} // namespace

int main(int argc, char** argv)
{
    return runProgram(program, argc, argv, downloadAll);
}
