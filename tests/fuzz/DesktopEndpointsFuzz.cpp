// libFuzzer entry for the desktop's endpoints over the game's services, without sockets: the first bytes pick an
// endpoint, a client address and whether the request looks as if a browser sent it; the rest is the form body.
// Every request must be answered once, with a status the service uses, and a failure must never read as success. An
// accepted name holds nothing invisible, an accepted upload at least one triangle.
#include "server/desktop/DesktopProtocol.h"
#include "server/game/Game.h"
#include "server/http/FormData.h"
#include "server/http/RouteTable.h"
#include "server/storage/sqlite/SqliteStorage.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace kalmora::server;

namespace
{
    /** The desktop's endpoints, and one it does not have. */
    const std::vector<std::string_view>& endpoints()
    {
        static const auto names = [] {
            auto all = DesktopProtocol::endpoints();
            all.push_back ("Nothing.php");
            return all;
        }();
        return names;
    }

    struct Fixture
    {
        Fixture()
        {
            settings.subjectsFile = KALMORA_SUBJECTS_FILE;
            settings.starterPack = "";
            // The cheapest hashing libsodium allows: the fuzzer wants many log-ins a second.
            settings.argon2MemoryKiB = 8;
            settings.argon2Passes = 1;
            Storage::Options options;
            options.poolSize = 1;
            storage = std::make_unique<SqliteStorage> (":memory:", options, Clock::system());
            game = std::make_unique<Game> (settings, storage->game(), storage->quotas(), failures);
            desktop = std::make_unique<DesktopProtocol> (settings, *game, failures);
            routes.add (desktop->routes());
            routes.add (desktop->unknownRoutes());
        }

        Settings settings;
        RequestFailures failures;
        std::unique_ptr<Storage> storage;
        std::unique_ptr<Game> game;
        std::unique_ptr<DesktopProtocol> desktop;
        RouteTable routes;
    };

    /** True when the name holds a character that shows as nothing. */
    bool holdsInvisible (const std::string& utf8)
    {
        const auto text = icu::UnicodeString::fromUTF8 (utf8);
        for (int32_t i = 0; i < text.length(); i += U16_LENGTH (text.char32At (i)))
        {
            const auto c = text.char32At (i);
            if (u_hasBinaryProperty (c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty (c, UCHAR_VARIATION_SELECTOR)
                || c == 0x2800)
                return true;
        }
        return false;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture game;
    if (size < 2)
        return 0;

    // The form decoder alone, on the whole input.
    const std::string_view whole (reinterpret_cast<const char*> (data), size);
    if (const auto form = FormData::parse (whole))
        if (const auto* value = form->get ("username"); value != nullptr && ! FormData::isText (*value))
            std::abort();

    HttpServer::Request request;
    request.method = (data[1] & 0x80) != 0 ? "GET" : "POST";
    const std::string endpoint (endpoints()[data[0] % endpoints().size()]);
    request.target = std::string (DesktopProtocol::prefix) + endpoint;
    request.address = "127.0.0." + std::to_string (1 + (data[1] & 3));
    request.fromWebPage = (data[1] & 0x40) != 0;
    request.body.assign (reinterpret_cast<const char*> (data) + 2, size - 2);
    const auto form = FormData::parse (request.body);

    std::promise<HttpServer::Answer> answered;
    auto answer = answered.get_future();
    int replies = 0;
    game.routes.dispatch (std::move (request), [&] (HttpServer::Answer a) {
        if (++replies > 1)
            std::abort();
        answered.set_value (std::move (a));
    });
    const auto a = answer.get();

    switch (a.status)
    {
        case 200: case 403: case 404: case 405: case 500: case 503: break;
        default: std::abort();
    }
    if (a.text.empty() || (a.status != 200 && a.text.rfind ("succes", 0) == 0))
        std::abort();
    if (a.text == "succes" && endpoint == "CreateUser.php" && holdsInvisible (*form->get ("username")))
        std::abort();
    if (a.text.rfind ("succes\n", 0) == 0 && endpoint == "UploadTri.php" && form->get ("data")->find ('[', 1) == std::string::npos)
        std::abort();
    return 0;
}
