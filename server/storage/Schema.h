#pragma once

#include "server/storage/SqlConnection.h"

#include <string>

namespace kalmora::server
{

/** The tables of the game, written once for both databases, and the migrations between their versions. */
class Schema
{
public:
    /** Creates or migrates the tables in one transaction; on PostgreSQL under a lock, so several processes may
        start at once. Throws if the database was made by a newer server. */
    static void migrate (SqlConnection& connection);

    /** The version migrate() brings a database to. */
    static int currentVersion();

    /** A migration's (or a query's) text in the connection's dialect: {id} a growing primary key, {int} a 64-bit
        integer, {norowid} SQLite's WITHOUT ROWID, {binary} after a text in ORDER BY: byte by byte. */
    static std::string inDialect (const std::string& text, SqlConnection::Dialect dialect);
};

} // namespace kalmora::server
