/*
 * Registers a watcher with SqlConnection that records statements run on other threads: each run in
 * all, and the first run of each text in seen. One lock guards both lists, so they can be read
 * while the server works.
 */
#include "StatementLog.h"

#include <algorithm>

namespace kalmora::server
{

StatementLog::StatementLog()
{
    watcher = [this] (SqlConnection::Dialect dialect, std::string_view sql, const SqlConnection::Param* params, size_t count,
                   bool sameTrip) {
        if (std::this_thread::get_id() == owner)
            return;
        std::lock_guard<std::mutex> guard (lock);
        all.push_back ({ std::this_thread::get_id(), std::string (sql), sameTrip });
        if (std::any_of (seen.begin(), seen.end(), [&] (const Statement& s) { return s.sql == sql; }))
            return;
        Statement s { dialect, std::string (sql), {}, {} };
        for (size_t i = 0; i < count; ++i)
        {
            const auto& p = params[i];
            // Integers are kept as decimal text, 42 as "42"; textParams tells them from real text.
            s.params.push_back (p.isNull ? std::nullopt : std::optional<std::string> (p.isText ? std::string (p.text) : std::to_string (p.integer)));
            s.textParams.push_back (p.isText);
        }
        seen.push_back (std::move (s));
    };
    SqlConnection::watch (&watcher);
}

StatementLog::~StatementLog()
{
    stop();
}

void StatementLog::stop()
{
    // The destructor calls this again after an early stop(); the flag keeps that call from
    // removing a watcher set since.
    if (watching)
        SqlConnection::watch (nullptr);
    watching = false;
}

std::vector<StatementLog::Statement> StatementLog::distinct() const
{
    std::lock_guard<std::mutex> guard (lock);
    return seen;
}

std::vector<StatementLog::Run> StatementLog::runs() const
{
    std::lock_guard<std::mutex> guard (lock);
    return all;
}

} // namespace kalmora::server
