#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** One connection to a SQL database as the storage uses it: statements prepared once per connection,
    parameters bound by type, rows read back as text. SQLite and PostgreSQL each implement it.
    Placeholders are written "?" or "?N" (the Nth parameter); PostgreSQL's "$N" is made from them.
    Failures throw StorageError. */
class SqlConnection
{
public:
    //==============================================================================
    enum class Dialect { sqlite, postgres };

    /** A parameter: an integer, a text (which must outlive the call) or a null. */
    struct Param
    {
        Param (std::nullptr_t) : isText (false), isNull (true) {}
        Param (std::int64_t v) : isText (false), integer (v) {}
        Param (int v) : isText (false), integer (v) {}
        Param (std::string_view t) : isText (true), text (t) {}
        Param (const std::string& t) : isText (true), text (t) {}
        Param (const char* t) : isText (true), text (t) {}

        bool isText;
        bool isNull = false;
        std::int64_t integer = 0;
        std::string_view text;
    };

    /** The rows a statement returned, every value as text. */
    class Rows
    {
    public:
        explicit Rows (size_t columnCount = 0) : columns (columnCount) {}

        size_t size() const { return columns == 0 ? 0 : cells.size() / columns; }
        bool empty() const { return cells.empty(); }

        const std::string& text (size_t row, size_t column) const { return cells[row * columns + column]; }
        /** The value as an integer; 0 for a null or a text that is not one. */
        std::int64_t integer (size_t row, size_t column) const;
        bool isNull (size_t row, size_t column) const { return nulls[row * columns + column] != 0; }
        /** The rows a writing statement inserted, changed or deleted. */
        std::int64_t changed() const { return changes; }
        void setChanged (std::int64_t count) { changes = count; }

        void add (std::string_view value, bool null)
        {
            cells.emplace_back (value);
            nulls.push_back (null ? 1 : 0);
        }

    private:
        size_t columns;
        std::vector<std::string> cells;
        std::vector<char> nulls;
        std::int64_t changes = 0;
    };

    /** One row of a query read row by row; its values hold until the next row. */
    struct Row
    {
        std::vector<std::string_view> values;
        std::vector<char> nulls;
    };

    /** How a transaction writes. A single writing statement needs no transaction on PostgreSQL, but on
        SQLite it still takes the process's writer lock, so threads never sleep in SQLite's busy handler. */
    enum class Access { read, write, singleWrite };

    //==============================================================================
    virtual ~SqlConnection() = default;

    virtual Dialect dialect() const = 0;

    /** Runs one statement. `sql` must be a string literal: its address names the prepared statement. */
    virtual Rows run (const char* sql, std::initializer_list<Param> params = {}) = 0;

    /** A statement of a batch: its text, a string literal as for run(), and its parameters. */
    struct Query
    {
        const char* sql;
        std::vector<Param> params;
    };

    /** Runs statements of which none needs another's answer, in order, and gives each its rows: all or none of
        their writes, as one transaction unless one is open. PostgreSQL gets them in one round trip (a pipeline);
        SQLite runs them in turn. */
    virtual std::vector<Rows> runAll (const std::vector<Query>& queries) = 0;

    /** Runs one query built at run time (from names of our own, without parameters) and hands its rows over
        one at a time, so a table of any size takes the memory of a row. */
    virtual void eachRow (const std::string& sql, const std::function<void (const Row&)>& handle) = 0;

    /** Runs one statement built at run time with parameters (a batch of rows to insert); the last one stays
        prepared, so batches of one shape are parsed once. */
    virtual void execute (const std::string& sql, const std::vector<Param>& params) = 0;

    /** Runs several statements without parameters (schema changes). */
    virtual void script (const std::string& sql) = 0;

    virtual void begin (Access access) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    /** How long a statement (or a wait for a lock) may take before it fails. */
    virtual std::chrono::milliseconds timeout() const = 0;
    virtual void setTimeout (std::chrono::milliseconds limit) = 0;

    /** False once the connection was lost (or the server said it is going away): the pool then drops it. */
    virtual bool isUsable() = 0;

    //==============================================================================
    /** Sees each statement as a connection is about to run it: its dialect, its text, its parameters (null for
        the forms that take none), and whether it goes in the same round trip as the one before it. */
    using Watcher = std::function<void (Dialect, std::string_view sql, const Param* params, size_t count, bool sameTrip)>;

    /** For tests: from now on every statement of every connection is shown to `watcher` first (nullptr: none).
        Set it while no connection is in use; it must outlive that. */
    static void watch (const Watcher* watcher);

    //==============================================================================
    /** Begins on construction, rolls back unless committed. */
    class Transaction
    {
    public:
        Transaction (SqlConnection& c, Access access) : connection (c) { connection.begin (access); }
        ~Transaction()
        {
            if (! done)
                connection.rollback();
        }

        void commit()
        {
            connection.commit();
            done = true;
        }

        Transaction (const Transaction&) = delete;
        Transaction& operator= (const Transaction&) = delete;

    private:
        SqlConnection& connection;
        bool done = false;
    };

protected:
    /** Shows a statement to the watcher, if a test set one. */
    static void show (Dialect dialect, std::string_view sql, const Param* params = nullptr, size_t count = 0,
                      bool sameTrip = false);
};

} // namespace kalmora::server
