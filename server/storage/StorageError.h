#pragma once

#include <stdexcept>
#include <string>

namespace kalmora::server
{

/** A storage operation that failed, with what kind of failure it was, so callers can answer fittingly. */
class StorageError : public std::runtime_error
{
public:
    enum class Kind
    {
        unavailable,   // the database cannot be reached now; it may come back
        busy,          // every connection, or the writer's lock, stayed taken too long
        full,          // the database cannot write: disk full, read-only, over quota
        other
    };

    StorageError (Kind k, const std::string& message) : std::runtime_error (message), kind (k) {}

    const Kind kind;
};

} // namespace kalmora::server
