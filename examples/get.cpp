// Downloads files that appear whole or not at all, and goes on where it was ended. Ctrl-C ends it and keeps the parts.
#include "examples/CGetFile.h"
#include "examples/CGetTargets.h"
#include "examples/CGetView.h"
#include "examples/CInterruption.h"
#include "examples/runProgram.h"
#include "norla/files/CFileQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace {

const CProgram program{
    .name = "get",
    .operands = {"[URL]..."},
    .purpose = R"(Downloads files (http, https, ftp, ftps, sftp). Each appears under its name when
all of it is there. What has come of the others stays beside it, and the same
command goes on with it.
)",
    .options = {
        {"--output", "FILE", "write the one URL to FILE"},
        {"--directory", "DIR", "make the files in DIR (default: here)"},
        {"--input", "FILE", "read URLs from FILE too, one a line; \"-\": standard input"},
        {"--server-names", "", "give the files the names that servers give them"},
        {"--overwrite", "", "replace files that are there already"},
        {"--skip", "", "leave files that are there already, and call them done"},
        {"--resume", "", "go on with parts of an earlier run, as it does anyway"},
        {"--anew", "", "do not go on with parts of an earlier run"},
        {"--segments", "N", "as many as N connections for a file, 1 to 16 (default: 1)"},
        {"--at-once", "N", "N files at once, 1 to 32 (default: 4)"},
        {"--limit", "RATE", "bytes a second in all, such as 500k or 2M"},
        {"--sha256", "HEX", "what the one file must be"},
        {"--checksums", "FILE", "what the files must be, as sha256sum writes it"},
        {"--keep-time", "", "give the files the times that they have at the server"},
        {"--user", "NAME", "log in"},
        {"--key", "FILE", "log in with this private key (sftp)"},
        {"--known-hosts", "FILE", "believe the servers in this file only (sftp)"},
        {"--ca", "FILE", "trust the certificates in this file only"},
        {"--quiet", "", "tell errors only"},
    },
    .notes = R"(The password is that of the environment variable GET_PASSWORD, or is asked for
at the terminal. One in the URL (ftp://name:password@host/file) can be seen by
all users of this machine (ps).
SFTP servers are believed that are in ~/.ssh/known_hosts.
A signal ends all and keeps what has come; a second one does not wait for that.
)",
};

constexpr long long mostSegments = 16;
constexpr long long mostAtOnce = 32;

int filesAtOnce(const CArguments& arguments)
{
    constexpr long long usual = 4;
    return static_cast<int>(arguments.number("--at-once", 1, mostAtOnce, usual));
}

CGetSettings settingsOf(const CArguments& arguments)
{
    CGetSettings settings;
    settings.download.segments = static_cast<int>(arguments.number("--segments", 1, mostSegments, 1));
    settings.download.keepModificationTime = arguments.has("--keep-time");
    settings.download.overwrite = arguments.has("--overwrite");
    settings.download.resume = !arguments.has("--anew");
    settings.download.retries.attempts = 5;
    settings.download.pool = kx::newObj<norla::CTransferPool>();
    if (arguments.has("--limit"))
        settings.download.speedLimit = sizeOf(arguments.text("--limit"), "the value of --limit");
    if (arguments.has("--ca"))
        settings.authority = readablePath(arguments.value("--ca"));
    if (arguments.has("--key")) {
        readablePath(arguments.value("--key"));
        settings.key = arguments.text("--key");
    }
    if (arguments.has("--known-hosts"))
        settings.knownHosts = Path::fromBytes(arguments.value("--known-hosts"));
    settings.skips = arguments.has("--skip");
    settings.takesNames = arguments.has("--server-names");
    return settings;
}

/// Blocks until all have ended, which a signal makes those do that are under way. @return bytes that have come
void run(const GetFiles& files, int atOnce, CGetView& view, std::atomic<bool>& isInterrupted)
{
    const auto queue = kx::newObj<norla::CFileQueue>(norla::CFileQueueOptions{.atOnce = atOnce});
    const CInterruption interruption([&] {
        isInterrupted = true;
        queue->cancel();
    });
    for (const auto& file : files) {
        if (!file->isSettled())
            queue->add(&file->download());
        else
            view.say(file->report(), file->exitCode() != exitDone);
    }
    if (isInterrupted)
        queue->cancel(); // those too that came behind the signal
    for (bool isOver = false; !isOver;) {
        isOver = queue->waitFor(kx::CTimeSpan::fromMilliseconds(100));
        for (const auto& file : files) {
            if (file->takeEnd() && (!file->isCancelled() || file->hasPart()))
                view.say(file->report(), file->exitCode() != exitDone);
        }
        view.show(queue->getSummary());
    }
}

kx::String summaryOf(const GetFiles& files, double seconds)
{
    long long here = 0;
    double moved = 0;
    for (const auto& file : files) {
        here += file->isHere() ? 1 : 0;
        moved += static_cast<double>(file->download().getProgress().moved);
    }
    const auto all = static_cast<long long>(files.size());
    const kx::String counted = here == all ? kx::toString(all) : kx::toString(here) + " of " + kx::toString(all);
    const std::string amounts
        = shownSize(moved) + " in " + shownTime(seconds) + ", " + shownSize(moved / std::max(seconds, 0.001)) + "/s";
    return counted + kx::String(all == 1 ? L" file, " : L" files, ") + kx::String::fromLatin1(amounts);
}

/// What to type to go on with what is left.
kx::String adviceFor(const GetFiles& files, const CArguments& arguments)
{
    const bool someAreHere = std::any_of(files.begin(), files.end(), [](const auto& file) { return file->isHere(); });
    kx::String advice = "to go on, run it again";
    if (someAreHere && !arguments.has("--skip"))
        advice += arguments.has("--overwrite") ? L" with --skip in place of --overwrite" : L" with --skip";
    return arguments.has("--anew") ? advice + ", without --anew" : advice;
}

int codeOf(const GetFiles& files)
{
    int code = exitDone;
    for (const auto& file : files) {
        if (const ExitCode its = file->exitCode(); its == exitFailed || code == exitDone)
            code = its;
    }
    return code;
}

int get(const CArguments& arguments)
{
    const int atOnce = filesAtOnce(arguments);
    CGetSettings settings = settingsOf(arguments); // before anybody is asked for a password
    const CGetTargets targets(arguments);
    const long long sharers = std::min<long long>(atOnce, static_cast<long long>(targets.all().size()));
    if (settings.download.speedLimit > 0)
        settings.download.speedLimit = std::max(1LL, settings.download.speedLimit / sharers);
    GetFiles files;
    CGetNames names(targets.all());
    for (const CGetTarget& target : targets.all())
        files.push_back(std::make_unique<CGetFile>(target, settings, names));
    const auto start = std::chrono::steady_clock::now();
    CGetView view(files, arguments.has("--quiet"));
    std::atomic<bool> isInterrupted = false;
    run(files, atOnce, view, isInterrupted);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    const bool areParts = std::any_of(files.begin(), files.end(), [](const auto& file) { return file->hasPart(); });
    if (isInterrupted || areParts)
        view.say(kx::String(isInterrupted ? L"interrupted; " : L"") + adviceFor(files, arguments), true);
    view.say(summaryOf(files, taken.count()), false);
    return codeOf(files);
}

} // namespace

int main(int argc, char** argv)
{
    const int code = runProgram(program, argc, argv, get);
    CInterruption::endProgram();
    return code;
}
