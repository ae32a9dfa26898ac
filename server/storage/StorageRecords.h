#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** What public pages show instead of a name that players' reports put under review. */
#define KALMORA_NAME_UNDER_REVIEW "(name under review)"

namespace kalmora::server
{

/** The records the storage's users exchange with it; the interfaces for each user derive from this, so
    a record has one name wherever it is used. */
struct StorageRecords
{
    static constexpr const char* nameUnderReview = KALMORA_NAME_UNDER_REVIEW;
    /** The shared guest account, everyone's: it owns nothing on the web and is never ranked. */
    static constexpr const char* guestName = "Anonymous";

    //==============================================================================
    struct User
    {
        std::int64_t id = 0;
        std::string name;
        std::string passwordHash;
        bool suspended = false;
        /** When the account was made (Unix seconds). */
        std::int64_t createdAt = 0;
    };

    struct Subject
    {
        std::int64_t id = 0;
        std::string word;
    };

    struct Creation
    {
        std::int64_t id = 0;
        std::int64_t creatorId = 0;
        std::string creatorName;
        std::int64_t subjectId = 0;
        std::string data;
    };

    /** What judging a guess needs of a creation, without its data. */
    struct GuessTarget
    {
        std::int64_t creationId = 0;
        std::int64_t subjectId = 0;
        std::string subjectWord;
    };

    /** Who guesses: a desktop player by name from an address, or a browser's log-in (`webSession`, its token's
        hash, when not empty). */
    struct Guesser
    {
        std::string name, address, webSession;
    };

    struct Guess
    {
        /** A guess's seconds count in the statistics only within a day; the client's clock is not to be trusted. */
        static constexpr std::int64_t maxCountedSeconds = 86400;
        /** Longer answers are refused ("Guess too long"). */
        static constexpr std::size_t maxAnswerBytes = 1000;

        std::int64_t creationId = 0;
        std::string answer;
        bool right = false;
        std::int64_t timeSpent = 0;      // as the client sent it
        std::int64_t countedSeconds = 0; // what a first solve adds to the statistics
        std::int64_t hints = 0;
        std::int64_t tries = 0;
        /** Where the time a first solve is ranked by starts: `handedAt` when the server says itself when it handed the
            creation out (the web's guess page, the time it was served signed in its form), else the newest hand-out
            of the creation to the network `handedTo` (the desktop's picks). With neither, or on a creation of the
            house account or the shared guest, the solve counts in the statistics but on no leaderboard. */
        std::int64_t handedAt = 0;
        std::string handedTo;
    };

    /** Hand-outs of creations kept per network; a new one replaces the oldest. A few players behind one address
        each have the creation they were handed kept while they guess it; nobody can make the table grow. */
    static constexpr int handOutsPerNetwork = 64;

    /** Solves the leaderboard of the fastest guessers asks for. */
    static constexpr int minSolvesForSpeed = 3;

    struct Stats
    {
        std::int64_t triCreated = 0, triSolved = 0, triSolveSeconds = 0;
        std::int64_t guessesSolved = 0, guessSolveSeconds = 0;
        /** Players' reports put the name under review: public pages show nameUnderReview instead. */
        bool nameUnderReview = false;
    };

    /** Whom a random pick passes over while any other creation is left: the players logged in from `address`
        (the desktop's log-ins) and `player`, with the creations they made and those they solved. The shared
        account named `sharedName` is everyone's: its log-ins pass over nothing, its solves nothing either. */
    struct PassOver
    {
        std::string address;
        std::int64_t player = 0;
        std::string sharedName;
        /** The network the pick is noted as handed to (see GameStore::randomCreation); none when empty. */
        std::string handOutTo;
    };

    /** The most a log-in's device id may take; a longer one is refused. */
    static constexpr std::size_t maxDeviceIdBytes = 128;

    enum class CreateResult { created, nameTaken };

    /** What a write for a player did; `refused`: a quota was at its limit and nothing was written or counted. */
    enum class WriteResult { done, notLoggedIn, unknownCreation, refused };

    //==============================================================================
    /** The house account: the creations that come with the game (the starter pack) and those an operator adds
        without naming a player are its. Its password hash is a text no password hashes to, so nobody logs in to
        it (or guesses as it); the game refuses its name and look-alikes to new accounts; it is never ranked. */
    static constexpr const char* houseName = "Kalmora";
    static constexpr const char* houseNoPassword = "none: the house account";

    /** A creation to store, checked by the upload rules: its subject's number and its Tri data. */
    struct NewCreation
    {
        std::int64_t subjectId = 0;
        std::string data;
    };

    enum class PackResult { added, notEmpty, houseNameTaken };

    /** What adding a creation for a named player came to; `id` is the new creation's number. */
    struct AddedCreation
    {
        enum class Outcome { added, noPlayer, suspended, houseNameTaken };
        Outcome outcome = Outcome::added;
        std::int64_t id = 0;
        /** The first earlier creation with the very same Tri data, or 0. */
        std::int64_t sameDataAs = 0;
    };

    /** A player as the operator sees one. */
    struct PlayerRow
    {
        std::int64_t id = 0;
        std::string name;
        std::int64_t createdAt = 0, triCreated = 0, triSolved = 0, guessesSolved = 0;
        bool suspended = false;
    };

    /** A creation as the operator sees one (without its data). */
    struct CreationRow
    {
        std::int64_t id = 0;
        std::string creatorName, subjectWord;
        std::int64_t createdAt = 0, solveCount = 0;
        bool hidden = false;
        /** Hidden by players' reports until an operator reviews it. */
        bool underReview = false;
    };

    /** A creation as the public gallery shows it. */
    struct GalleryEntry
    {
        std::int64_t id = 0;
        std::string creatorName, subjectWord;
        std::int64_t solveCount = 0, solveSeconds = 0, createdAt = 0;
    };

    struct Leader
    {
        std::string name;
        std::int64_t count = 0, seconds = 0;
    };

    /** Ranked solves only: the server timed them from a hand-out, neither player is the guest, the creation is not the
        house account's. */
    struct Leaderboards
    {
        /** Creators by how often others solved their creations; guessers by solves; guessers by mean time. */
        std::vector<Leader> creators, solvers, fastest;
    };

    struct Totals
    {
        std::int64_t players = 0, suspendedPlayers = 0, creations = 0, hiddenCreations = 0, guesses = 0, solves = 0,
                     logIns = 0;
    };

    /** A count of events in fixed windows of time (log-in failures, uploads, ...) under a key. */
    struct Quota
    {
        std::string key;
        int windowSeconds = 60;
        /** 0 counts without a limit. */
        int limit = 0;
    };

    /** What take() counted, to be given back in the same windows. */
    struct Taken
    {
        /** The index of the first quota found at its limit (nothing was counted then), or -1. */
        int refused = -1;
        std::int64_t at = 0;
    };

    /** Quotas checked and counted in the transaction of the write they guard. */
    struct Charge
    {
        /** Counted in their current windows, all or none; the write is refused when one is at its limit. */
        std::vector<Quota> counted;
        /** Not counted; the write is refused while one is at its limit. */
        std::vector<Quota> checked;
    };

    /** What a charged write did. */
    struct Written
    {
        WriteResult result = WriteResult::done;
        /** Refused: the key of the quota at its limit. */
        std::string refusedKey;
        /** Done: the new row's number, where the write makes one. */
        std::int64_t id = 0;
        /** Done: a guess on the guesser's own creation, which counts nowhere. */
        bool ownCreation = false;
    };

    /** A report of a creation or a player's name by a visitor of the web pages. */
    struct Report
    {
        enum class Target { creation, player };

        Target target = Target::creation;
        std::int64_t targetId = 0;
        /** Who reports, as the web pages tell reporters apart, and the network they report from (keyed hashes); a
            report counts once per target for each reporter and each network. */
        std::string reporter, network;
        std::string reason;
    };

    enum class ReportResult { counted, alreadyCounted, unknownTarget };

    /** The open reports of one target, for the operator. */
    struct ReportGroup
    {
        Report::Target target = Report::Target::creation;
        std::int64_t targetId = 0;
        /** The player's name, or the creation's subject and creator. */
        std::string name;
        std::int64_t reports = 0, first = 0, last = 0;
        /** Each reason given, with how many gave it. */
        std::vector<std::pair<std::string, std::int64_t>> reasons;
        /** Out of public view until reviewed. */
        bool hidden = false;
    };

    /** The connection pool's figures, for the operator. */
    struct PoolUsage
    {
        unsigned size = 0, inUse = 0, connected = 0;
        unsigned long long waits = 0, connectFailures = 0;
    };
};

} // namespace kalmora::server
