#pragma once

#include "server/storage/SqlGalleryStore.h"
#include "server/storage/SqlGameStore.h"
#include "server/storage/SqlHealthStore.h"
#include "server/storage/SqlOperatorStore.h"
#include "server/storage/SqlQuotaStore.h"
#include "server/storage/SqlReportStore.h"
#include "server/storage/SqlShared.h"
#include "server/storage/Storage.h"

#include <functional>
#include <memory>

namespace kalmora::server
{

/** The stores in SQL, written once for SQLite and PostgreSQL over one pool of connections; the backends supply the
    connections (and, where it pays, a game store with statements of their own dialect). */
class SqlStorage : public Storage
{
public:
    using Pool = SqlShared::Pool;
    using MakeGameStore = std::function<std::unique_ptr<SqlGameStore> (SqlShared&, QuotaStore&)>;

    /** Migrates the schema on the first connection and keeps it in the pool, which connects the others as needed. */
    SqlStorage (Clock& clock, const Options& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first,
                const MakeGameStore& makeGameStore = {});

    GameStore& game() override { return *gameStore; }
    QuotaStore& quotas() override { return quotaStore; }
    GalleryStore& gallery() override { return galleryStore; }
    ReportStore& reports() override { return reportStore; }
    OperatorStore& operators() override { return operatorStore; }
    HealthStore& health() override { return healthStore; }

private:
    //==============================================================================
    SqlShared shared;
    SqlQuotaStore quotaStore { shared };
    std::unique_ptr<SqlGameStore> gameStore;
    SqlGalleryStore galleryStore { shared };
    SqlReportStore reportStore { shared };
    SqlOperatorStore operatorStore { shared };
    SqlHealthStore healthStore { shared };
};

} // namespace kalmora::server
