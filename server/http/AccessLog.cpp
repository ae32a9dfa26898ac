/*
 * Formats a line per request into a memory buffer, which one background thread moves to the file.
 * The mutex guards the buffer and the stop and reopen flags; the thread swaps the buffer out under
 * it and does the disk work unlocked, so requests need not wait for the disk. The destructor
 * raises the stop flag and joins the thread, which first writes what is still gathered.
 */
#include "server/http/AccessLog.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace kalmora::server
{

namespace
{
    /** Appends to the file, creating it with mode 0600: it holds players' addresses. */
    std::FILE* openPrivately (const std::string& path)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        // fdopen takes over the descriptor only when it succeeds, so a failure has to close it
        // here or leak it.
        auto* f = ::fdopen (fd, "a");
        if (f == nullptr)
            ::close (fd);
        return f;
    }
}

AccessLog::AccessLog (const std::string& destination)
{
    if (destination == "off")
        return;
    if (destination == "-" || destination.empty())
    {
        file = stderr;
    }
    else
    {
        filePath = destination;
        file = openPrivately (filePath);
        if (file == nullptr)
            throw std::runtime_error ("cannot open access log " + destination);
        ownsFile = true;
    }
    // Started last, because the thread uses `file` at once and a constructor that throws must
    // leave no running thread behind.
    writer = std::thread ([this] { writeLoop(); });
}

AccessLog::~AccessLog()
{
    if (file == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_one();
    // The thread may still be writing its last lines, so the file is closed only after the join.
    writer.join();
    if (ownsFile)
        std::fclose (file);
}

void AccessLog::writeLoop()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        // The timeout writes out a quiet log within about 200 ms; a buffer above 65536 bytes, a
        // stop or a reopen ends the wait sooner.
        wake.wait_for (guard, std::chrono::milliseconds (200),
                       [this] { return stopping || reopenWanted || pending.size() > (64u << 10); });
        std::string lines;
        lines.swap (pending);
        const bool last = stopping;
        const bool reopening = std::exchange (reopenWanted, false);
        guard.unlock();
        if (reopening && ownsFile)
        {
            // Until the new file opens, lines keep going to the old one rather than nowhere.
            if (auto* fresh = openPrivately (filePath))
            {
                std::fclose (file);
                file = fresh;
            }
        }
        if (! lines.empty())
        {
            std::fwrite (lines.data(), 1, lines.size(), file);
            std::fflush (file);
        }
        guard.lock();
        // Lines added while the lock was released would be lost by returning now; another round
        // writes them, without waiting since `stopping` is set.
        if (last && pending.empty())
            return;
    }
}

void AccessLog::reopen()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        reopenWanted = true;
    }
    wake.notify_one();
}

void AccessLog::write (std::string_view address, std::string_view method, std::string_view path, int status,
                       std::size_t answerBytes, long long micros)
{
    if (file == nullptr)
        return;

    char when[32];
    const auto t = std::time (nullptr);
    std::tm parts {};
    gmtime_r (&t, &parts);
    std::strftime (when, sizeof (when), "%Y-%m-%dT%H:%M:%SZ", &parts);

    // Method and path are chosen by the client; keep them printable and short.
    auto printable = [] (std::string_view text, size_t limit) {
        // Spaces and quotes become '?' too, so the fields of a line stay separable: /a b"c is
        // logged as /a?b?c.
        std::string out;
        for (char c : text.substr (0, limit))
            out.push_back ((unsigned char) c < 0x21 || (unsigned char) c > 0x7e || c == '"' ? '?' : c);
        return out;
    };

    char line[512];
    const int n = std::snprintf (line, sizeof (line), "%s %.*s \"%s %s\" %d %zu %lldus\n", when, (int) address.size(),
                                 address.data(), printable (method, 16).c_str(), printable (path, 200).c_str(), status,
                                 answerBytes, micros);
    if (n <= 0)
        return;
    std::lock_guard<std::mutex> guard (lock);
    // snprintf returns the length the full text needed, so for 600 only the 511 characters present
    // in the buffer are appended.
    pending.append (line, std::min ((size_t) n, sizeof (line) - 1));
    if (pending.size() > (64u << 10))
        wake.notify_one();
}

} // namespace kalmora::server
