#pragma once

#include "server/storage/StorageRecords.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kalmora::server
{

/** What players' reports of creations and names write. Every operation is safe to call from several threads at
    once. */
class ReportStore : public StorageRecords
{
public:
    virtual ~ReportStore() = default;

    /** Records the report unless its reporter or its network reported the target before (whether that report is
        still open or was reviewed), on a creation that may be guessed or a player who is not suspended. When the
        target then holds `reportsToHide` open reports (0: never), a creation leaves the game and the gallery and a
        name is shown as under review, at once and in the same transaction, with a line in the moderation log; never
        the house account's creations or name, which wait for an operator. */
    virtual ReportResult report (const Report& report, int reportsToHide) = 0;

    /** Gives the reports written before reporters were hashed with a key (their network unknown) the keyed hash
        `key` makes of their reporter, as reporter and as network, in one transaction; how many there were. */
    virtual std::int64_t keyOldReporters (const std::function<std::string (const std::string&)>& key) = 0;
};

} // namespace kalmora::server
