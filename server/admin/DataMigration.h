#pragma once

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

        bool same() const { return sourceRows == targetRows && sourceSha256 == targetSha256; }
    };

    struct Result
    {
        std::vector<Comparison> tables;
        std::int64_t repairedTexts = 0;

        bool same() const;
    };

    /** Throws with the reason if the copy cannot be made (nothing is kept in the target then). */
    static Result run (SqlConnection& source, SqlConnection& target);
};

} // namespace kalmora::server
