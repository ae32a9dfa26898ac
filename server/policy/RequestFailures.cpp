/*
 * Maps an exception to a 500 or 503 status, while one lock keeps the log lines whole and the count
 * of skipped errors right when several threads fail together.
 */
#include "server/policy/RequestFailures.h"

#include "server/storage/StorageError.h"

#include <iostream>

namespace kalmora::server
{

RequestFailures::RequestFailures (Metrics* m) : metrics (m)
{
}

int RequestFailures::record (const std::exception& e)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLogged >= std::chrono::seconds (1))
        {
            std::cerr << "kalmora-server: " << e.what();
            // If 40 failures are skipped within a second of a logged one, the next one logged ends
            // with "(and 40 more errors)".
            if (notLogged > 0)
                std::cerr << " (and " << notLogged << " more errors)";
            std::cerr << "\n";
            lastLogged = now;
            notLogged = 0;
        }
        else
        {
            ++notLogged;
        }
    }
    const auto* storageError = dynamic_cast<const StorageError*> (&e);
    const bool temporary = storageError != nullptr && storageError->kind != StorageError::Kind::other;
    if (metrics != nullptr)
    {
        // Indexed by the kind's number, so the order must follow StorageError::Kind.
        const char* kinds[] = { "unavailable", "busy", "full", "other" };
        metrics->databaseError (storageError != nullptr ? kinds[(int) storageError->kind] : "other");
    }
    return temporary ? 503 : 500;
}

} // namespace kalmora::server
