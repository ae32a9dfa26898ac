#pragma once

#include "server/game/GuessTargetCache.h"
#include "server/game/SubjectList.h"
#include "server/http/Metrics.h"
#include "server/policy/Quotas.h"
#include "server/settings/Settings.h"
#include "server/storage/GameStore.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** Creations uploaded by players logged in from an address: the subject must be one of the list, the Tri data of
    the editor's shape, and the player within the upload quota. */
class Uploads
{
public:
    struct Outcome
    {
        enum class Kind { stored, notLoggedIn, unknownSubject, invalidTri, tooMany };

        Outcome (Kind k = Kind::stored, std::int64_t created = 0, std::string why = {})
            : kind (k), id (created), problem (std::move (why)) {}

        Kind kind;
        /** Stored: the new creation's number. */
        std::int64_t id = 0;
        /** Why the Tri data was refused. */
        std::string problem;

        /** The sentence that tells a player of a refusal (nothing for `stored`). */
        std::string text() const;
    };

    Uploads (const Settings& settings, GameStore& store, const Quotas& quotas, const SubjectList& subjects,
             GuessTargetCache& targets, Metrics* metrics);

    /** Stores the creation for the player logged in from the address; `subjectNumber` as the client sent it. */
    Outcome upload (const std::string& rawName, const std::string& address, std::string_view subjectNumber,
                    const std::string& data);

private:
    const Settings& settings;
    GameStore& store;
    const Quotas& quotas;
    const SubjectList& subjects;
    GuessTargetCache& targets;
    Metrics* const metrics;
};

} // namespace kalmora::server
