#pragma once

#include "../ServerProcess.h"
#include "../TestDatabase.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kalmora::server
{

/** A kalmora-server process on the test's database with cheap hashing and the shipped subjects;
    `extraConfig` adds config lines. */
std::unique_ptr<ServerProcess> startServer (const TestDatabase& database, const std::string& extraConfig = {},
                                            unsigned long fileLimit = 0);

/** Calls `condition` until it holds or the time is up; whether it held. */
bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit);

/** Milliseconds since `start`. */
long long millisecondsSince (std::chrono::steady_clock::time_point start);

/** True once the server has read everything this client sent on the connection from that local port
    (the kernel's receive queue of the server's end is empty, /proc/net/tcp). */
bool serverHasRead (std::uint16_t serverPort, std::uint16_t clientPort);

/** Valid Tri data of about `bytes` bytes (many triangles with long numbers). */
std::string largeTri (std::size_t bytes);

/** The failure sentence the server answers when its database cannot do what a request needs. */
extern const char* const somethingWentWrong;

/** Raises this process's own open-file limit to its hard limit. */
void raiseOwnFileLimit();

} // namespace kalmora::server
