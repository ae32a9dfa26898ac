#pragma once

#include "server/base/Clock.h"
#include "server/game/Game.h"
#include "server/http/HttpServer.h"
#include "server/pages/GuessStamp.h"
#include "server/pages/Visits.h"
#include "server/settings/Settings.h"
#include "server/storage/GalleryStore.h"
#include "server/storage/GameStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalmora::server
{

class FormData;

/** The pages where a browser plays: log-in, sign-up and log-out with the desktop's rules (the game's own accounts),
    /play and /guess/N (a creation to guess, the link players share; its guesses judged and counted by the game as
    the desktop's), and the player's own page with their Tris. */
class PlayPages
{
public:
    /** `clock` times web guesses from when their page was served, which `stamps` sign into the page's form. */
    PlayPages (const Settings& settings, Game& game, GameStore& store, GalleryStore& gallery, Visits& visits, Clock& clock,
               const GuessStamp& stamps);

    using Answer = HttpServer::Answer;
    using Reply = HttpServer::Reply;
    using Visit = Visits::Visit;

    /** GET /login and /signup: the form, or onward for a player already logged in. */
    Answer logInPage (const Visit& visit, std::string_view query, bool signUp) const;
    /** POST /login and /signup: the desktop's log-in or new account, then onward with a new session cookie. */
    void logIn (const Visit& visit, const FormData& form, const std::string& address, bool signUp, Reply reply);
    /** POST /logout. */
    Answer logOut (const Visit& visit);
    Answer ownPage (const Visit& visit);
    Answer play (const Visit& visit);
    /** GET /guess/N: creation N's page to guess. */
    Answer guessPage (const Visit& visit, std::string_view number);
    /** POST /guess/N: a guess or giving up. */
    Answer guessed (const Visit& visit, std::string_view number, const FormData& form, const std::string& address);

private:
    //==============================================================================
    const Settings& settings;
    Game& game;
    GameStore& store;
    GalleryStore& gallery;
    Visits& visits;
    Clock& clock;
    const GuessStamp& stamps;

    Answer form (const Visit& visit, const std::string& message, const std::string& name, bool signUp,
                 const std::string& next = {}) const;
    /** Creation N's page to guess; `message` (HTML) above its form, which carries `served` (or, by default, now and no
        wrong guess) signed. */
    Answer guessPage (const Visit& visit, std::int64_t id, const std::string& message = {}, const std::string& typed = {},
                      std::optional<GuessStamp::Served> served = {});
    /** The same for the creation as already looked up. */
    Answer guessPage (const Visit& visit, const StorageRecords::Creation& creation, const std::string& message = {},
                      const std::string& typed = {}, std::optional<GuessStamp::Served> served = {});
    Answer notFound (const Visit& visit) const;
};

} // namespace kalmora::server
