#pragma once

#include "HttpClient.h"

#include <string>
#include <utility>
#include <vector>

namespace kalmora::server
{

/** A small game played through the endpoints, as players would: several players (one with a name beyond
    ASCII), creations, right and wrong guesses (one answer full of characters JSON escapes), then a hidden
    creation and a suspended player, moderated with kalmora-admin, and players' reports from the web pages: a name
    put under review and a creation reported once. For tests of what must survive a copy. */
class ScriptedGame
{
public:
    /** Plays on `game` ("…/Kalmora/"); moderates through a private config file naming `databaseUrl`, written in `folder`. */
    ScriptedGame (const HttpClient& game, const std::string& databaseUrl, const std::string& folder);

    /** Everything players and visitors are answered: each player's statistics panels and every gallery page
        and picture (the server must reveal a creation at one solve), each with its status. */
    std::vector<std::string> answers (const HttpClient& game, const HttpClient& root) const;

    /** Names and passwords. */
    std::vector<std::pair<std::string, std::string>> players;
    /** Creation numbers in order of upload. */
    std::vector<std::string> creations;
    std::string hiddenCreation, suspendedPlayer, nameUnderReview;
};

} // namespace kalmora::server
