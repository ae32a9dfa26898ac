#pragma once

#include "server/storage/Clock.h"
#include "server/storage/GalleryStore.h"
#include "server/storage/GameStore.h"
#include "server/storage/HealthStore.h"
#include "server/storage/OperatorStore.h"
#include "server/storage/ReportStore.h"
#include "server/storage/StorageOptions.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kalmora::server
{

/** Everything the server keeps, behind one interface per user (the game, the public pages, players' reports, the
    operator tool, the health check), so SQLite and PostgreSQL are interchangeable and each user sees only its part. */
class Storage : public GameStore, public GalleryStore, public OperatorStore, public HealthStore,
                public ReportStore
{
public:
    using Options = StorageOptions;

    virtual ~Storage() = default;

    /** Opens "sqlite:PATH" or "postgresql://..."; creates and migrates the schema. Throws on failure. */
    static std::unique_ptr<Storage> open (const std::string& url, const Options& options, Clock& clock);
};

} // namespace kalmora::server
