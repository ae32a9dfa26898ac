#pragma once

#include "server/base/Clock.h"
#include "server/storage/GalleryStore.h"
#include "server/storage/GameStore.h"
#include "server/storage/HealthStore.h"
#include "server/storage/OperatorStore.h"
#include "server/storage/QuotaStore.h"
#include "server/storage/ReportStore.h"
#include "server/storage/StorageOptions.h"

#include <memory>
#include <string>

namespace kalmora::server
{

/** Everything the server keeps, as one store per user (the game, the counts behind quotas, the public pages,
    players' reports, the operator tool, the health check), so SQLite and PostgreSQL are interchangeable and each
    user is given only its part. */
class Storage
{
public:
    using Options = StorageOptions;

    virtual ~Storage() = default;

    virtual GameStore& game() = 0;
    virtual QuotaStore& quotas() = 0;
    virtual GalleryStore& gallery() = 0;
    virtual ReportStore& reports() = 0;
    virtual OperatorStore& operators() = 0;
    virtual HealthStore& health() = 0;

    /** Opens "sqlite:PATH" or "postgresql://..."; creates and migrates the schema. Throws on failure. */
    static std::unique_ptr<Storage> open (const std::string& url, const Options& options, Clock& clock);
};

} // namespace kalmora::server
