// What counting a guess's quotas costs inside its transaction, storage alone (no HTTP): guesses recorded
// with the game's quotas counting (limits none reaches) against the same guesses with none. Run with
// --benchmark_repetitions and compare medians; the database is a fresh file (SQLite) or the address in
// KALMORA_BENCH_DATABASE (PostgreSQL).
#include "server/base/Clock.h"
#include "server/storage/Storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace kalmora::server;

namespace
{
    constexpr int players = 16, creations = 200;

    // The stored players and creations that all the benchmarks work on, with the temporary folder
    // if one was made. The folder name stays empty when the database comes from the environment.
    struct Game
    {
        std::string folder;
        std::unique_ptr<Storage> storage;
        std::vector<std::string> names;
        std::vector<std::int64_t> creationIds;

        Game()
        {
            const char* url = std::getenv ("KALMORA_BENCH_DATABASE");
            std::string database;
            if (url != nullptr && *url != 0)
                database = url;
            else
            {
                // The process id in the name keeps runs at the same time in separate folders.
                folder = std::filesystem::temp_directory_path() / ("kalmora-quota-bench-" + std::to_string (::getpid()));
                std::filesystem::create_directories (folder);
                database = "sqlite:" + folder + "/bench.db";
            }
            StorageOptions options;
            options.poolSize = 2;
            storage = Storage::open (database, options, Clock::system());
            const auto subject = storage->game().syncSubjects ({ "apple", "pear" })[0].id;
            for (int p = 0; p < players; ++p)
            {
                names.push_back ("bench player " + std::to_string (p));
                // The address is declared last in the struct but is already set here, since member
                // initialisers run before the constructor's body.
                storage->game().createUser (names.back(), "skeleton " + std::to_string (p), "x", &address, {});
            }
            // The setup charges no quota, so the counting benchmarks start without any charge from
            // it. Creations go round the players in turn: creation 17 belongs to player 1, as 17 %
            // 16 is 1.
            const StorageRecords::Charge none;
            for (int i = 0; i < creations; ++i)
                creationIds.push_back (storage->game().addCreation (names[(size_t) i % players], address, subject, "[1, [0.1, 0.1, 0.5, 0.9, 0.9, 0.1, 1, 2, 3]]", none).id);
        }

        ~Game()
        {
            // Closes the database before its folder is deleted. A database named in the
            // environment is not removed.
            storage.reset();
            if (! folder.empty())
                std::filesystem::remove_all (folder);
        }

        const std::string address = "127.0.0.2";
    };

    Game& game()
    {
        // Built by the first benchmark that asks for it, before its timed loop begins, and reused
        // by the others.
        static Game g;
        return g;
    }

    /** A wrong guess as the game charges it: the player's guesses a minute and the creation's wrong guesses
        an hour, both counted. */
    void wrongGuesses (benchmark::State& state, bool counting)
    {
        auto& g = game();
        size_t i = 0;
        for (auto _ : state)
        {
            const auto& name = g.names[i % players];
            // Steps of 7 share no factor with 200, so all 200 creations are visited before one
            // repeats. At i = 30 player 14 guesses at index 10, because 210 % 200 is 10.
            const auto creation = g.creationIds[(i * 7) % creations];
            StorageRecords::Charge charge;
            if (counting)
            {
                // The first key joins creation and player, so each pair has its own count over
                // 3600 seconds, while the second covers all of a player's guesses over 60 seconds.
                charge.counted.push_back ({ "wrong:" + std::to_string (creation) + ":" + name, 3600, 1000000 });
                charge.counted.push_back ({ "guess:" + name, 60, 1000000 });
            }
            StorageRecords::Guess guess;
            guess.creationId = creation;
            guess.answer = "guess";
            guess.tries = 1;
            const auto written = g.storage->game().recordGuess ({ name, g.address, {} }, guess, charge);
            // A refused write could cost less than a real one, so it is reported as an error and
            // not timed as a success.
            if (written.result != StorageRecords::WriteResult::done)
                state.SkipWithError ("a guess was not recorded");
            ++i;
        }
    }

    void uploads (benchmark::State& state, bool counting)
    {
        auto& g = game();
        size_t i = 0;
        const std::string data = "[1, [0.1, 0.1, 0.5, 0.9, 0.9, 0.1, 1, 2, 3], [0.2, 0.2, 0.6, 0.8, 0.7, 0.3, 4, 5, 6]]";
        for (auto _ : state)
        {
            const auto& name = g.names[i % players];
            StorageRecords::Charge charge;
            // Uploads count against one hourly key per player. Each iteration adds a creation that
            // stays, so the table grows as the benchmark runs.
            if (counting)
                charge.counted.push_back ({ "upload:" + name, 3600, 1000000 });
            if (g.storage->game().addCreation (name, g.address, 1, data, charge).result != StorageRecords::WriteResult::done)
                state.SkipWithError ("an upload was not stored");
            ++i;
        }
    }
}

BENCHMARK_CAPTURE (wrongGuesses, quotasOff, false)->UseRealTime();
BENCHMARK_CAPTURE (wrongGuesses, quotasCounting, true)->UseRealTime();
BENCHMARK_CAPTURE (uploads, quotasOff, false)->UseRealTime();
BENCHMARK_CAPTURE (uploads, quotasCounting, true)->UseRealTime();

BENCHMARK_MAIN();
