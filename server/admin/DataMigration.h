#pragma once

#include "server/admin/ImportChecks.h"
#include "server/storage/SqlConnection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Moves every table of data from one database into an empty one in one step (an export streamed straight
    into an import, nothing on disk in between), then reads the copy back the same way and compares each
    table's rows and checksum with the source's. The source is only read. */
class DataMigration
{
public:
    struct Comparison
    {
        std::string table;
        std::int64_t sourceRows = 0, targetRows = 0;
        std::string sourceSha256, targetSha256;
        /** The rows as the import wrote them: the source's, but for look-alike keys made anew. */
        std::string writtenSha256;

        /** The target holds every row as written. */
        bool same() const { return sourceRows == targetRows && writtenSha256 == targetSha256; }
        /** ... and as read from the source. */
        bool unchanged() const { return same() && sourceSha256 == targetSha256; }
    };

    struct Result
    {
        std::vector<Comparison> tables;
        std::int64_t repairedTexts = 0;
        /** Players whose look-alike key this server's rules made other than the source's. */
        std::int64_t remadeKeys = 0;

        bool same() const;
    };

    /** Throws with the reason if the copy cannot be made (nothing is kept in the target then). The rows pass the
        import's checks on the way. */
    static Result run (SqlConnection& source, SqlConnection& target, const ImportChecks& checks);
};

} // namespace kalmora::server
