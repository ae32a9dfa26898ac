#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** One line per request: time, client address, method, path, status, answer size, duration. Never bodies.
    Lines are gathered in memory and written by a thread of its own a few times a second. A log file is
    created readable by the server's user only. */
class AccessLog
{
public:
    /** "-" writes to standard error, "off" writes nothing, anything else is a file to append to. */
    explicit AccessLog (const std::string& destination);
    ~AccessLog();

    void write (std::string_view address, std::string_view method, std::string_view path, int status,
                std::size_t answerBytes, long long micros);

    bool isEnabled() const { return file != nullptr; }

    /** Opens the file again by its name (after logrotate moved it); the writer thread does it before its next write. */
    void reopen();

private:
    std::mutex lock;
    std::condition_variable wake;
    std::string pending;
    bool stopping = false;
    std::FILE* file = nullptr;
    bool ownsFile = false;
    bool reopenWanted = false;
    std::string filePath;
    std::thread writer;

    void writeLoop();
};

} // namespace kalmora::server
