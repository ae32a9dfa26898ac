/*
 * Writes one line per request to stderr, to a file opened for appending, or nowhere. The
 * constructor picks the destination, and write formats the line before taking the lock that
 * serialises output between threads.
 */
#include "server/AccessLog.h"

#include <ctime>
#include <stdexcept>

AccessLog::AccessLog (const std::string& destination)
{
    if (destination == "off")
        return;
    if (destination == "-" || destination.empty())
    {
        file = stderr;
        return;
    }
    file = std::fopen (destination.c_str(), "a");
    if (file == nullptr)
        throw std::runtime_error ("cannot open access log " + destination);
    // Set after a successful open, so the destructor closes that file but leaves stderr open.
    ownsFile = true;
}

AccessLog::~AccessLog()
{
    if (ownsFile)
        std::fclose (file);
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

    // The path is the only part a client chooses; keep it printable and short.
    std::string safePath;
    // Bytes outside 0x21 to 0x7e, spaces included, become '?', so "/a b" is logged as "/a?b".
    for (char c : path.substr (0, 200))
        safePath.push_back ((unsigned char) c < 0x21 || (unsigned char) c > 0x7e ? '?' : c);

    std::lock_guard<std::mutex> guard (lock);
    std::fprintf (file, "%s %.*s \"%.*s %s\" %d %zu %lldus\n", when, (int) address.size(), address.data(),
                  (int) method.size(), method.data(), safePath.c_str(), status, answerBytes, micros);
    // Flushed per line, so entries appear at once.
    std::fflush (file);
}
