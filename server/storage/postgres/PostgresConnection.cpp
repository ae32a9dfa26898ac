/*
 * Talks to PostgreSQL through libpq's non-blocking calls, so that waiting happens in poll under a
 * deadline and not inside libpq. A statement is queued with a PQsend call, pushed out by flush,
 * and its results are read until libpq returns null, after which the next statement may be sent.
 * Failures become StorageError in two ways: lose is for a connection that no longer works and sets
 * broken, while check sorts a server's refusal by its SQLSTATE. begin sends nothing but sets
 * beginPending; the next statement takes the BEGIN with it, inside runAll's pipeline or through
 * sendBegin. Statements given to run and runAll stay prepared under names kept in a map, and
 * execute keeps one more of its own.
 */
#include "server/storage/postgres/PostgresConnection.h"

#include "server/storage/StorageError.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kalmora::server
{

namespace
{
    // Frees a held result when lose or check throws past it.
    struct ResultDeleter
    {
        void operator() (PGresult* r) const { PQclear (r); }
    };
    using Result = std::unique_ptr<PGresult, ResultDeleter>;

    // Sorts a SQLSTATE, whose first two characters are its class, into the kinds callers act on.
    // "53300" gives full, "40P01" busy, "57P01" unavailable; "23505" and "57014" match no test and
    // give other. Errors libpq raises itself carry no code, hence the null test.
    StorageError::Kind kindOf (const char* state)
    {
        if (state == nullptr || std::strlen (state) != 5)
            return StorageError::Kind::other;
        // 53: disk full, out of memory, too many connections; 25006: read-only transaction (a standby).
        if (std::strncmp (state, "53", 2) == 0 || std::strcmp (state, "25006") == 0)
            return StorageError::Kind::full;
        // 08: connection failures; 57P0x: the server is shutting down or restarting.
        if (std::strncmp (state, "08", 2) == 0 || std::strncmp (state, "57P", 3) == 0)
            return StorageError::Kind::unavailable;
        // 40001, 40P01: serialisation failure, deadlock; 55P03: lock not available.
        if (std::strncmp (state, "40", 2) == 0 || std::strcmp (state, "55P03") == 0)
            return StorageError::Kind::busy;
        return StorageError::Kind::other;
    }
}

//==============================================================================
PostgresConnection::PostgresConnection (const std::string& url, std::chrono::milliseconds t) : limit (t)
{
    // Only starts the connect; a null return means libpq could not even allocate its object, so
    // there is nothing to close or to ask for a message.
    conn = PQconnectStart (url.c_str());
    if (conn == nullptr)
        throw StorageError (StorageError::Kind::unavailable, "cannot connect to PostgreSQL: out of memory");
    // A constructor that throws runs no destructor: the half-made connection is closed here.
    try
    {
        connect();
    }
    catch (...)
    {
        PQfinish (conn);
        conn = nullptr;
        throw;
    }
}

void PostgresConnection::connect()
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // PQconnectStart hands back an object even when it failed at once, for example on an address
    // it cannot parse.
    if (PQstatus (conn) == CONNECTION_BAD)
        lose ("cannot connect to PostgreSQL");

    // libpq's message names host and user, never the password.
    for (auto state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;)
    {
        if (state == PGRES_POLLING_FAILED)
            lose ("cannot connect to PostgreSQL");
        // libpq requires waiting as though the last poll had asked for writing before
        // PQconnectPoll is first called, hence the loop's starting state. One deadline covers all
        // rounds of the handshake.
        waitFor (state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, "connecting to PostgreSQL");
        state = PQconnectPoll (conn);
    }
    if (PQsetnonblocking (conn, 1) != 0)
        lose ("cannot switch the PostgreSQL connection to non-blocking");

    // Each script call has a time limit of its own, so constructing a connection can take the
    // connect's limit plus that of the two settings.
    script ("SET client_min_messages = warning");
    // Creations are stored compressed; lz4 costs a fraction of the default pglz's processor time.
    // A server built without lz4 refuses the setting and keeps its default.
    try
    {
        script ("SET default_toast_compression = lz4");
    }
    catch (const StorageError& e)
    {
        // A refused setting arrives as other (22023, invalid value, for instance) and is ignored.
        // A lost connection or a full server still fails the constructor.
        if (e.kind != StorageError::Kind::other)
            throw;
    }
}

PostgresConnection::~PostgresConnection()
{
    PQfinish (conn);
}

// Gives up on the connection: broken makes isUsable answer false and rollback send nothing. The
// message is copied out of conn before the throw, because the constructor's handler then frees
// conn.
void PostgresConnection::lose (const std::string& what)
{
    broken = true;
    std::string message = PQerrorMessage (conn);
    while (! message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    throw StorageError (StorageError::Kind::unavailable, what + ": " + message);
}

void PostgresConnection::waitFor (short events, std::chrono::steady_clock::time_point deadline, const char* what)
{
    for (;;)
    {
        // Worked out afresh in each round, so a wait cut short by a signal resumes with the time
        // that remains.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left is cut to 0 and counts as expired. This also keeps a
        // negative number from poll, which would take it as waiting without end.
        if (left.count() <= 0)
        {
            broken = true;
            throw StorageError (StorageError::Kind::unavailable, std::string ("PostgreSQL did not answer in time: ") + what);
        }
        // The socket is asked for each time, since libpq may change to another one while
        // connecting, as when it tries a host's next address.
        pollfd p { PQsocket (conn), events, 0 };
        if (p.fd < 0)
            lose (what);
        const int n = ::poll (&p, 1, (int) left.count());
        // Error and hang-up events also end the wait; the libpq call that follows it reports them.
        if (n > 0)
            return;
        if (n < 0 && errno != EINTR)
            lose (what);
    }
}

void PostgresConnection::flush (std::chrono::steady_clock::time_point deadline, const char* what)
{
    for (;;)
    {
        const int flushed = PQflush (conn);
        if (flushed == 0)
            return;
        if (flushed < 0)
            lose (what);
        // Waits for input as well as for room to write: a server blocked on sending its answers
        // stops reading, and both sides would wait for each other if nothing here took them in.
        waitFor (POLLOUT | POLLIN, deadline, what);
        if (PQconsumeInput (conn) == 0)
            lose (what);
    }
}

// Uses one deadline for sending and for the whole answer. It must read up to libpq's null result,
// as libpq accepts no new statement before that.
PGresult* PostgresConnection::finish (const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    flush (deadline, what);
    Result last;
    for (;;)
    {
        // PQgetResult blocks without a time limit while the answer is incomplete, so it is called
        // only once PQisBusy says no.
        while (PQisBusy (conn))
        {
            waitFor (POLLIN, deadline, what);
            if (PQconsumeInput (conn) == 0)
                lose (what);
        }
        PGresult* r = PQgetResult (conn);
        if (r == nullptr)
            break;
        // Keep the first failure, otherwise the last result.
        if (last == nullptr || PQresultStatus (last.get()) == PGRES_COMMAND_OK || PQresultStatus (last.get()) == PGRES_TUPLES_OK)
            last.reset (r);
        else
            PQclear (r);
    }
    // Results can have arrived before the connection dropped, so the connection is checked even
    // when there is one.
    if (last == nullptr || PQstatus (conn) == CONNECTION_BAD)
        lose (what);
    return last.release();
}

void PostgresConnection::check (PGresult* result, const char* what)
{
    const auto status = PQresultStatus (result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return;
    // The result's own SQLSTATE decides the kind, so most refusals, such as a duplicate key, leave
    // the connection in use; only unavailable marks it broken.
    const auto kind = kindOf (PQresultErrorField (result, PG_DIAG_SQLSTATE));
    if (kind == StorageError::Kind::unavailable)
        broken = true;
    std::string message = PQresultErrorMessage (result);
    while (! message.empty() && message.back() == '\n')
        message.pop_back();
    throw StorageError (kind, "PostgreSQL: " + message + " in: " + std::string (what).substr (0, 60));
}

//==============================================================================
std::string PostgresConnection::numberPlaceholders (const char* sql)
{
    // For example, "a = ? AND b = '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2". Numbered
    // placeholders keep their number and do not advance the counter: "?, ?5, ?" gives "$1, $5,
    // $2".
    std::string out;
    int next = 0;
    char quote = 0;
    for (const char* p = sql; *p != 0; ++p)
    {
        if (quote != 0)
        {
            // A doubled quote inside a text closes it and opens it again at once, so the text's
            // remainder is still copied unchanged.
            if (*p == quote)
                quote = 0;
            out += *p;
            continue;
        }
        if (*p == '\'' || *p == '"')
        {
            quote = *p;
            out += *p;
            continue;
        }
        if (*p != '?')
        {
            out += *p;
            continue;
        }
        out += '$';
        // Looking one character ahead stays inside the string, as the terminating zero follows the
        // last one.
        if (p[1] >= '0' && p[1] <= '9')
        {
            // Leaves p on the last digit, which the outer loop then steps over.
            while (p[1] >= '0' && p[1] <= '9')
                out += *++p;
        }
        else
        {
            out += std::to_string (++next);
        }
    }
    return out;
}

namespace
{
    SqlConnection::Rows rowsOf (const PGresult* r)
    {
        const auto columns = (size_t) PQnfields (r);
        SqlConnection::Rows rows (columns);
        const int count = PQntuples (r);
        for (int row = 0; row < count; ++row)
            for (size_t column = 0; column < columns; ++column)
                rows.add (std::string_view (PQgetvalue (r, row, (int) column), (size_t) PQgetlength (r, row, (int) column)),
                          PQgetisnull (r, row, (int) column) != 0);
        // The count is empty for commands that have none, such as BEGIN, and is then not set. The
        // cast is needed because PQcmdTuples takes a non-const pointer.
        if (const char* changed = PQcmdTuples (const_cast<PGresult*> (r)); changed != nullptr && *changed != 0)
            rows.setChanged (std::strtoll (changed, nullptr, 10));
        return rows;
    }
}

SqlConnection::Rows PostgresConnection::run (const char* sql, std::initializer_list<Param> params)
{
    // A batch of one lets BEGIN travel with the statement; runAll removes BEGIN's answer, so the
    // front is this statement's.
    if (beginPending)
        return std::move (runAll ({ { sql, std::vector<Param> (params) } }).front());
    show (Dialect::postgres, sql, params.begin(), params.size());
    // The key is the pointer, not the text: the characters at an address must stay the same for
    // the connection's life, and equal text elsewhere is prepared again. An empty name means not
    // prepared yet.
    auto& name = prepared[sql];
    if (name.empty())
    {
        const auto candidate = "k" + std::to_string (++named);
        if (PQsendPrepare (conn, candidate.c_str(), numberPlaceholders (sql).c_str(), (int) params.size(), nullptr) == 0)
            lose ("sending a statement");
        Result r (finish (sql));
        check (r.get(), sql);
        // Stored only after the server accepted the statement, so a refused one is prepared anew,
        // under the next number, when it is run again.
        name = candidate;
    }

    Result r (runPrepared (name, params.begin(), params.size(), sql));
    return rowsOf (r.get());
}

std::vector<SqlConnection::Rows> PostgresConnection::runAll (const std::vector<Query>& batch)
{
    // Returns before beginPending is touched, so a pending BEGIN still waits for a real statement.
    if (batch.empty())
        return {};
    // A transaction's BEGIN goes in the same round trip as its first statements.
    static constexpr const char* beginSql = "BEGIN";
    const bool begins = beginPending;
    beginPending = false;
    std::vector<Query> withBegin;
    if (begins)
    {
        // beginSql is static, so its address stays the same and BEGIN is prepared once per
        // connection like other statements.
        withBegin.push_back ({ beginSql, {} });
        withBegin.insert (withBegin.end(), batch.begin(), batch.end());
    }
    const auto& queries = begins ? withBegin : batch;
    const char* const what = batch.front().sql;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (PQenterPipelineMode (conn) == 0)
        lose ("starting a pipeline");
    // Statements not yet prepared on this connection are prepared in the same round trip, just before their run.
    std::vector<std::string> preparing (queries.size());
    for (size_t i = 0; i < queries.size(); ++i)
    {
        const auto& q = queries[i];
        show (Dialect::postgres, q.sql, q.params.data(), q.params.size(), i > 0);
        auto name = prepared[q.sql];
        // A statement repeated in the batch reuses the name queued at its first place. For A, B, A
        // on a new connection with no BEGIN pending, preparing becomes "k1", "k2", "" and the
        // third run uses "k1".
        for (size_t j = 0; j < i && name.empty(); ++j)
            if (queries[j].sql == q.sql)
                name = preparing[j];
        if (name.empty())
        {
            preparing[i] = name = "k" + std::to_string (++named);
            if (PQsendPrepare (conn, name.c_str(), numberPlaceholders (q.sql).c_str(), (int) q.params.size(), nullptr) == 0)
                lose ("sending a statement");
        }
        if (! sendPrepared (name, q.params.data(), q.params.size()))
            lose ("sending a statement");
    }
    if (PQpipelineSync (conn) == 0)
        lose ("sending a statement");
    flush (deadline, what);

    // Each statement's answer in turn, then the end of the pipeline. After a failure the rest are skipped
    // ("aborted"), and so are their writes before it: the pipeline is one transaction.
    std::vector<Rows> answers;
    Result failure;
    // Reads one queued command's result and the null that closes it. The first real error moves to
    // failure, leaving the caller a null result; the aborted ones after it are not errors of their
    // own.
    const auto take = [&] (const char* sql) -> Result {
        Result r (nextResult (deadline, what));
        if (r == nullptr)
            lose (sql);
        // The end of this statement's results.
        Result end (nextResult (deadline, what));
        const auto status = PQresultStatus (r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_ABORTED && failure == nullptr)
            failure = std::move (r);
        return r;
    };
    for (size_t i = 0; i < queries.size(); ++i)
    {
        if (! preparing[i].empty())
        {
            const auto made = take (queries[i].sql);
            // Names are recorded as the server confirms them. Preparations skipped after a failure
            // stay unrecorded and are sent again next time.
            if (made != nullptr && PQresultStatus (made.get()) == PGRES_COMMAND_OK)
                prepared[queries[i].sql] = preparing[i];
        }
        const auto r = take (queries[i].sql);
        answers.push_back (r != nullptr ? rowsOf (r.get()) : Rows());
    }
    Result sync (nextResult (deadline, what));
    // libpq leaves pipeline mode only when all results, the sync included, have been read.
    if (sync == nullptr || PQresultStatus (sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode (conn) == 0)
        lose ("ending a pipeline");
    // Thrown only now, with the pipeline read to its end, so the connection can still carry a
    // ROLLBACK.
    if (failure != nullptr)
        check (failure.get(), what);
    if (begins)
        answers.erase (answers.begin());
    return answers;
}

void PostgresConnection::sendBegin()
{
    if (! beginPending)
        return;
    // Cleared first, because script calls sendBegin itself and would otherwise recurse without
    // end.
    beginPending = false;
    script ("BEGIN");
}

PGresult* PostgresConnection::nextResult (std::chrono::steady_clock::time_point deadline, const char* what)
{
    while (PQisBusy (conn))
    {
        waitFor (POLLIN, deadline, what);
        if (PQconsumeInput (conn) == 0)
            lose (what);
    }
    return PQgetResult (conn);
}

bool PostgresConnection::sendPrepared (const std::string& name, const Param* params, size_t count)
{
    // Values go as text, which libpq reads up to a terminating zero: each gets a terminated copy.
    std::vector<std::string> texts;
    texts.reserve (count);
    for (size_t i = 0; i < count; ++i)
        texts.push_back (params[i].isText ? std::string (params[i].text) : std::to_string (params[i].integer));
    // Pointers are taken once texts is complete, and a null pointer is how libpq is told of an SQL
    // NULL. libpq copies the values while queuing them, so both vectors may go when this returns.
    std::vector<const char*> values;
    values.reserve (count);
    for (size_t i = 0; i < count; ++i)
        values.push_back (params[i].isNull ? nullptr : texts[i].c_str());
    return PQsendQueryPrepared (conn, name.c_str(), (int) values.size(), values.data(), nullptr, nullptr, 0) != 0;
}

PGresult* PostgresConnection::runPrepared (const std::string& name, const Param* params, size_t count, const char* what)
{
    if (! sendPrepared (name, params, count))
        lose ("sending a statement");
    Result r (finish (what));
    check (r.get(), what);
    return r.release();
}

void PostgresConnection::eachRow (const std::string& sql, const std::function<void (const Row&)>& handle)
{
    sendBegin();
    show (Dialect::postgres, sql);
    const char* what = sql.c_str();
    // Single-row mode has to be chosen right after sending, before any result is read.
    if (PQsendQuery (conn, what) == 0 || PQsetSingleRowMode (conn) == 0)
        lose ("sending a query");
    flush (std::chrono::steady_clock::now() + limit, what);
    Row row;
    Result failure;
    for (;;)
    {
        // Each row gets the whole time limit: a long table is not a database that stopped answering.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (PQisBusy (conn))
        {
            waitFor (POLLIN, deadline, what);
            if (PQconsumeInput (conn) == 0)
                lose (what);
        }
        Result r (PQgetResult (conn));
        if (r == nullptr)
            break;
        const auto status = PQresultStatus (r.get());
        // In single-row mode this status closes the query with an empty result; the rows came
        // before it.
        if (status == PGRES_TUPLES_OK)
            continue;
        if (status != PGRES_SINGLE_TUPLE)
        {
            // Reading goes on to the null result so that the connection is free again; the error
            // is thrown after the loop, when rows that came before it have already been handled.
            if (failure == nullptr)
                failure = std::move (r);
            continue;
        }
        const auto columns = (size_t) PQnfields (r.get());
        row.values.resize (columns);
        row.nulls.resize (columns);
        for (size_t i = 0; i < columns; ++i)
        {
            row.values[i] = std::string_view (PQgetvalue (r.get(), 0, (int) i), (size_t) PQgetlength (r.get(), 0, (int) i));
            row.nulls[i] = PQgetisnull (r.get(), 0, (int) i) != 0 ? 1 : 0;
        }
        try
        {
            // The same Row object is refilled for each call, so a handler must not keep a
            // reference to it.
            handle (row);
        }
        catch (...)
        {
            // The rest of the answer is still on its way: this connection cannot run anything else.
            broken = true;
            throw;
        }
    }
    if (PQstatus (conn) == CONNECTION_BAD)
        lose (what);
    if (failure != nullptr)
        check (failure.get(), what);
}

void PostgresConnection::execute (const std::string& sql, const std::vector<Param>& params)
{
    sendBegin();
    show (Dialect::postgres, sql, params.data(), params.size());
    const char* const name = "kbuilt";
    // The same text as last time runs without being prepared again. Another text first frees the
    // name, since the server refuses to prepare a name already in use.
    if (sql != builtText)
    {
        if (! builtText.empty())
        {
            builtText.clear();
            script ("DEALLOCATE kbuilt");
        }
        // Declares no parameter types, which leaves the server to infer them from the statement.
        if (PQsendPrepare (conn, name, numberPlaceholders (sql.c_str()).c_str(), 0, nullptr) == 0)
            lose ("sending a statement");
        Result r (finish (sql.c_str()));
        check (r.get(), sql.c_str());
        builtText = sql;
    }
    Result r (runPrepared (name, params.data(), params.size(), sql.c_str()));
}

void PostgresConnection::script (const std::string& sql)
{
    sendBegin();
    show (Dialect::postgres, sql);
    if (PQsendQuery (conn, sql.c_str()) == 0)
        lose ("sending a statement");
    Result r (finish (sql.c_str()));
    check (r.get(), sql.c_str());
}

void PostgresConnection::begin (Access access)
{
    // A single statement is its own transaction; otherwise BEGIN waits for the first statement, to go with it.
    if (access != Access::singleWrite)
        beginPending = true;
}

void PostgresConnection::commit()
{
    // A transaction in which nothing ran was never begun on the server.
    beginPending = false;
    // Also idle after a singleWrite, where the statement has already committed by itself.
    if (PQtransactionStatus (conn) != PQTRANS_IDLE)
        script ("COMMIT");
}

void PostgresConnection::rollback() noexcept
{
    beginPending = false;
    // On a broken connection nothing is sent: the server rolls an open transaction back when the
    // session ends.
    if (broken || PQtransactionStatus (conn) == PQTRANS_IDLE)
        return;
    try
    {
        // An exception leaving a noexcept function would end the process, so it is swallowed; if
        // the connection was lost here, broken still records it.
        script ("ROLLBACK");
    }
    catch (...)
    {
    }
}

bool PostgresConnection::isUsable()
{
    if (broken || PQstatus (conn) != CONNECTION_OK)
        return false;
    // Between statements the server sends nothing unless it is closing the connection (a shutdown, an
    // administrator ending the session); reading then tells libpq, which marks the connection bad.
    pollfd p { PQsocket (conn), POLLIN, 0 };
    // A zero timeout only looks, so the check costs no round trip.
    if (::poll (&p, 1, 0) > 0)
    {
        if (PQconsumeInput (conn) == 0 || PQstatus (conn) != CONNECTION_OK)
            broken = true;
        // Anything else that arrived unasked (a notice) is read and dropped.
        while (! broken && ! PQisBusy (conn))
        {
            PGresult* r = PQgetResult (conn);
            if (r == nullptr)
                break;
            PQclear (r);
        }
    }
    return ! broken;
}

} // namespace kalmora::server
