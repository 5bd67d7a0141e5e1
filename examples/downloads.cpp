// Downloads many URLs at once into files of their names. Ctrl-C withdraws what is still running.
#include "examples/CAddress.h"
#include "examples/CLogins.h"
#include "examples/localFiles.h"
#include "examples/naming.h"
#include "examples/runProgram.h"
#include "examples/terminal.h"
#include "norla/core/CFileSink.h"
#include "norla/core/CNetRequest.h"
#include "norla/pool/CExecutorQueue.h"
#include "norla/pool/CTransferPool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const CProgram program{
    .name = "downloads",
    .operands = {"FOLDER", "URL..."},
    .purpose = R"(Downloads the URLs (http, https, ftp, ftps, sftp), a hundred of them at once.
Each becomes a file in FOLDER, named after the last part of its path, as soon as
all of it has come.
)",
    .options = {{"--ca", "FILE", "trust the certificates in this file only"}},
    .notes = R"(A URL may hold a user name: ftp://name@host/file. The password is that of the
environment variable DOWNLOADS_PASSWORD, or is asked for at the terminal. One in
the URL (ftp://name:password@host/file) can be seen by all users of this machine
(ps). SFTP servers are believed that are in ~/.ssh/known_hosts.
)",
};

volatile std::sig_atomic_t interruption = 0; // the signal's number

/// The signals that end the program: the first one withdraws what is running, a second one ends it at once. While one
/// of these lives they come in wait() alone, so that none is missed.
class CInterruptions {
public:
    CInterruptions()
    {
        sigset_t signals;
        sigemptyset(&signals);
        struct sigaction noticing {};
        noticing.sa_handler = [](int number) { interruption = number; };
        noticing.sa_flags = static_cast<int>(SA_RESETHAND);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&signals, number);
            struct sigaction before {};
            sigaction(number, nullptr, &before);
            if (before.sa_handler != SIG_IGN) // as under nohup
                sigaction(number, &noticing, nullptr);
        }
        sigprocmask(SIG_BLOCK, &signals, &m_usual);
    }
    CInterruptions(const CInterruptions&) = delete;
    CInterruptions& operator=(const CInterruptions&) = delete;
    ~CInterruptions() { sigprocmask(SIG_SETMASK, &m_usual, nullptr); }

    /// Blocks until the descriptor is readable, or a signal has come.
    void wait(int descriptor) const
    {
        pollfd source{descriptor, POLLIN, 0};
        ppoll(&source, 1, nullptr, &m_usual);
    }

private:
    sigset_t m_usual{};
};

namespace fs = std::filesystem;

fs::path fileNameOf(const std::string& url, const CAddress& address)
{
    const size_t host = url.find("://") + 3; // and a login before it
    const size_t end = std::min(url.find_first_of("?#", host), url.size());
    const size_t pathStart = std::min(url.find('/', host), end);
    const std::string path = url.substr(pathStart, end - pathStart);
    const std::string name = path.substr(path.rfind('/') + 1); // all of an empty path
    if (name.empty() || name == "." || name == "..")
        throw usageError("no file name in the URL " + address.url());
    if (isNameOfPart(name))
        throw usageError("the name of " + address.url() + " is one for parts of files");
    return name;
}

/// One URL on its way into a file, which has its name as soon as all of it is there. Request and file are there as long
/// as the transfer is: a process may have fewer descriptors than there are URLs.
class CDownload {
public:
    CDownload(const CAddress& address, const fs::path& file, const Path& authority)
        : m_address(address)
        , m_file(file)
        , m_authority(authority)
    {
    }

    /// It tells progress and end on the thread that runs what waits in the pool's executor, and stays until the end.
    void start(norla::CTransferPool& pool)
    {
        m_hasBegun = true;
        try {
            const auto request = prepare();
            norla::CTransfer::Options options;
            options.onProgress = [this](const norla::CTransferProgress& progress) { m_progress = progress; };
            options.onDone = [this](const norla::CTransfer& transfer) { end(transfer); };
            pool.start(request.get(), options);
        } catch (const kx::CError& failure) {
            m_error = failure.clone();
            m_sink = nullptr;
            m_hasEnded = true;
        }
    }

    bool hasBegun() const { return m_hasBegun; }
    bool hasEnded() const { return m_hasEnded; }

    /// Why there is no file; null when there is one, and before the end.
    kx::P<kx::CError> getError() const { return m_error; }

    kx::String progress() const
    {
        kx::String text = shownPath(m_file.filename().native()) + ": " + kx::toString(m_progress.received);
        if (m_progress.toReceive.value_or(0) > 0)
            text += " of " + kx::toString(*m_progress.toReceive);
        return text + " bytes";
    }

private:
    kx::P<norla::CNetRequest> prepare()
    {
        auto request = kx::newObj<norla::CNetRequest>();
        m_address.applyTo(*request);
        if (!m_authority.isEmpty())
            request->setRootCertBundlePath(m_authority);
        m_sink
            = withLocalFile([&] { return kx::newObj<norla::CFileSink>(*request, Path::fromBytes(m_file.native())); });
        request->setReceiveDataSink(m_sink.get());
        return request;
    }

    void end(const norla::CTransfer& transfer)
    {
        m_hasEnded = true;
        try {
            transfer.check();
            withLocalFile([&] { m_sink->finish(); });
        } catch (const kx::CError& failure) {
            const bool isOfFile = failure.getDomain().isEmpty() || exitCodeOf(failure) == exitLocalFile;
            const bool isWithdrawn = transfer.getState() == norla::TransferState::Cancelled;
            const kx::String message
                = isWithdrawn ? "withdrawn" : failure.getMessage() + moreAbout(failure, &transfer.getRequest());
            m_error = kx::newObj<kx::CError>(m_address.url() + ": " + message, kx::String(isOfFile ? L"file" : L""));
        }
        m_progress.received = m_sink->getFile().getLength(); // the text of an error is not in the file
        transfer.getRequest().reset();
        m_sink = nullptr; // which removes half a file
    }

    const CAddress m_address;
    const fs::path m_file;
    const Path m_authority;
    kx::P<norla::CFileSink> m_sink;
    kx::P<kx::CError> m_error;
    bool m_hasBegun = false;
    bool m_hasEnded = false;
    norla::CTransferProgress m_progress;
};

using Downloads = std::vector<std::unique_ptr<CDownload>>;

template <typename TDownloads>
size_t countEnded(const TDownloads& downloads)
{
    const auto hasEnded = [](const auto& each) { return each->hasEnded(); };
    return static_cast<size_t>(std::count_if(downloads.begin(), downloads.end(), hasEnded));
}

/// Keeps a line for each download on the terminal, or as many as it has room for, those that still run first.
class CProgress {
public:
    explicit CProgress(const Downloads& downloads)
        : m_downloads(downloads)
    {
    }

    /// Does nothing more than ten times a second, but for the last time.
    void show(bool isLast)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_next && !isLast)
            return;
        m_next = now + std::chrono::milliseconds(100);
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
        std::vector<const CDownload*> order;
        for (const auto& download : m_downloads)
            order.push_back(download.get());
        const bool hasRoom = order.size() <= rows;
        if (!hasRoom)
            std::stable_partition(order.begin(), order.end(), [](const auto* each) { return !each->hasEnded(); });
        kx::TArray<kx::String> lines;
        for (size_t i = 0; i < (hasRoom ? order.size() : rows - 1); ++i)
            lines.push_back(order[i]->progress());
        if (!hasRoom)
            lines.push_back(kx::toString(static_cast<long long>(countEnded(m_downloads))) + " of "
                + kx::toString(static_cast<long long>(order.size())) + " have ended");
        return lines;
    }

    const Downloads& m_downloads;
    std::chrono::steady_clock::time_point m_next;
    std::string m_shown;
    size_t m_shownLines = 0;
};

// Each has two descriptors for its file, and two connections where it is FTP; many processes may have 1,024.
constexpr size_t mostAtOnce = 100;

/// Blocks until all have ended, which a signal makes those do that have begun.
void run(const Downloads& downloads)
{
    const auto queue = kx::newObj<norla::CExecutorQueue>();
    const CInterruptions interruptions;
    const auto pool = kx::newObj<norla::CTransferPool>(norla::CTransferPool::Options{.executor = queue});
    const auto progress = canGoUp(STDERR_FILENO) ? std::make_unique<CProgress>(downloads) : nullptr;
    std::vector<const CDownload*> running;
    auto next = downloads.begin();
    do {
        for (; interruption == 0 && next != downloads.end() && running.size() < mostAtOnce; ++next) {
            (*next)->start(*pool);
            running.push_back(next->get());
        }
        if (progress)
            progress->show(false);
        if (countEnded(running) == 0)
            interruptions.wait(queue->getDescriptor());
        if (interruption != 0)
            pool->cancelAll();
        queue->runPending();
        std::erase_if(running, [](const CDownload* each) { return each->hasEnded(); });
    } while (!running.empty() || (interruption == 0 && next != downloads.end()));
    if (progress)
        progress->show(true);
}

/// Tells what has failed. @return the exit code
int finish(const Downloads& downloads)
{
    int code = exitDone;
    long long left = 0;
    for (const auto& download : downloads) {
        const auto error = download->getError();
        if (error && (tellError(program.name, *error) == exitFailed || code == exitDone))
            code = exitCodeOf(*error);
        left += download->hasBegun() ? 0 : 1;
    }
    if (left > 0)
        tellError(program.name, kx::CError("not begun: " + kx::toString(left) + " more"));
    return interruption == 0 ? code : exitSignal + interruption;
}

int downloadAll(const CArguments& arguments)
{
    const fs::path folder = arguments.operands().front();
    const Path authority = arguments.has("--ca") ? readablePath(arguments.value("--ca")) : Path();
    requireFolder(folder.native());
    Downloads downloads;
    std::set<fs::path> names;
    CLogins logins("DOWNLOADS_PASSWORD");
    for (size_t i = 1; i < arguments.operands().size(); ++i) {
        const std::string& url = arguments.operands()[i];
        CAddress address(url);
        const fs::path name = fileNameOf(url, address);
        if (!names.insert(name).second)
            throw usageError("two files named " + shownPath(name.native()));
        logins.complete(address);
        downloads.push_back(std::make_unique<CDownload>(address, folder / name, authority));
    }
    run(downloads);
    return finish(downloads);
}

} // namespace

int main(int argc, char** argv)
{
    return runProgram(program, argc, argv, downloadAll);
}
