#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kalmora::server
{

/** A made-up game of many players, creations and guesses, written as `kalmora-admin export` writes a database,
    so that both backends load the same data with `kalmora-admin import`. */
class ScaleData
{
public:
    struct Sizes
    {
        std::int64_t players = 10'000, creations = 100'000, guesses = 1'000'000;
    };

    /** `words` are the subject list's words in its order (their numbers from 1), `tris` Tri data that passed the
        upload check. Creations up to `inGame` stay in the game (the load mix guesses them by number). */
    ScaleData (const Sizes& sizes, std::vector<std::string> words, std::vector<std::string> tris, std::int64_t inGame);

    /** The same from a subject list and a starter pack's folder, whose Tris the upload check refuses are left out
        and named on `log`. */
    static ScaleData fromFiles (const Sizes& sizes, const std::string& subjectsFile, const std::string& starterFolder,
                                std::int64_t inGame, std::ostream& log);

    /** The whole file, a line at a time (without its newline). Throws when a table of data has a column this
        generator gives no value for. */
    void write (const std::function<void (const std::string&)>& line) const;

private:
    struct User
    {
        std::string name;
        std::int64_t triCreated = 0, triSolved = 0, triSolveSeconds = 0, guessesSolved = 0, guessSolveSeconds = 0;
        bool suspended = false;
    };
    struct Creation
    {
        std::int64_t user = 0, subject = 0, solveCount = 0, solveSeconds = 0;
        bool hidden = false;
    };
    struct Guess
    {
        std::int32_t user = 0, creation = 0, answer = 0;   // answer: the subject whose word was typed
        std::int16_t timeSpent = 0;
        std::int8_t hints = 0, tries = 0;
        bool right = false;
    };
    struct Logged
    {
        std::int64_t at;
        const char* action;
        std::string target;
    };

    /** A table's rows: how many, and each column's value by row index (from 0). A column the export has and this
        lacks stops the generator; a new column is one more entry here. */
    struct Source
    {
        std::int64_t rows = 0;
        std::map<std::string, std::function<nlohmann::json (std::int64_t)>> columns;
    };
    std::map<std::string, Source> sources() const;

    void makePlayers (std::mt19937_64& random);
    void makeCreations (std::mt19937_64& random, std::int64_t inGame);
    void makeGuesses (std::mt19937_64& random);

    std::int64_t userJoined (std::int64_t index) const;
    std::int64_t creationMade (std::int64_t index) const;
    std::int64_t guessMade (std::int64_t index) const;

    Sizes sizes;
    std::vector<std::string> words, tris;
    std::vector<User> users;
    std::vector<Creation> creations;
    std::vector<Guess> guesses;
    std::vector<std::pair<std::int32_t, std::int32_t>> solves;
    std::vector<Logged> moderation;
};

} // namespace kalmora::server
