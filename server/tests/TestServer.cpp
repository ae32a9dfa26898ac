#include "TestServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kalmora::server
{

//==============================================================================
Settings TestServer::defaults()
{
    Settings s;
    s.listenHost = "127.0.0.1";
    s.listenPort = 0;
    s.subjectsFile = KALMORA_SUBJECTS_FILE;
    // A database without creations, as most tests need; the starter pack's tests name it.
    s.starterPack = "";
    // The production cost makes each hash take a tenth of a second; tests need many.
    s.argon2MemoryKiB = 64;
    s.argon2Passes = 1;
    s.accessLog = "off";
    s.threads = 2;
    return s;
}

TestServer::TestServer (Settings s) : settings (std::move (s))
{
    if (settings.dataDir.empty())
        settings.dataDir = database.folder();
    if (settings.database.empty())
        settings.database = database.url();
    start();
}

TestServer::~TestServer()
{
    stop();
}

void TestServer::start()
{
    app = std::make_unique<ServerApp> (settings, clock);
    app->start();
}

void TestServer::stop()
{
    if (app != nullptr)
        app->stop();
    app.reset();
}

std::string TestServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (app->port()) + "/Kalmora/";
}

HttpClient TestServer::rootClient() const
{
    return HttpClient ("http://127.0.0.1:" + std::to_string (app->port()) + "/");
}

HttpClient TestServer::metricsClient() const
{
    return HttpClient ("http://127.0.0.1:" + std::to_string (app->metricsPort()) + "/");
}

HttpClient TestServer::client (const std::string& sourceAddress) const
{
    return HttpClient (baseUrl(), sourceAddress);
}

std::string TestServer::databaseBytes() const
{
    std::string all;
    if (database.kind() == TestDatabase::Kind::postgres)
    {
        // What the tables hold, as text, stands in for the files of the cluster.
        for (const char* table : { "users", "sessions", "web_sessions", "subjects", "creations", "guesses", "counters" })
            all += database.query (std::string ("SELECT coalesce(string_agg(t::text, E'\\n'), '') FROM ") + table + " t")
                   + "\n";
        return all;
    }
    const auto path = settings.database.substr (7);
    for (const auto& file : { path, path + "-wal" })
    {
        std::ifstream in (file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        all += buffer.str();
    }
    return all;
}

//==============================================================================
std::string line (const std::string& text, int index)
{
    size_t start = 0;
    for (int i = 0; i < index; ++i)
    {
        start = text.find ('\n', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    return text.substr (start, text.find ('\n', start) - start);
}

std::string sampleTri()
{
    return "[1, [0.012500000186264514923, 0.016666667535901069641, 0.98750001192092895508, "
           "0.016666667535901069641, 0.012500000186264514923, 0.98333334922790527344, 12, 34, 56]]";
}

const std::string testDevice = "0123456789abcdef0123456789abcdef";

HttpClient::Answer logIn (const HttpClient& client, const std::string& name, const std::string& password,
                          const std::string& device)
{
    return client.post ("LogIn.php", { { "username", name }, { "password", password }, { "deviceid", device } });
}

HttpClient::Answer upload (const HttpClient& client, const std::string& name, const std::string& data, const std::string& subject)
{
    return client.post ("UploadTri.php", { { "username", name }, { "answer", subject }, { "data", data } });
}

HttpClient::Answer guess (const HttpClient& client, const std::string& name, const std::string& tri, const std::string& answer,
                          long long seconds, int tries)
{
    return client.post ("TakeAGuess.php", { { "username", name }, { "answer", answer }, { "tri", tri },
                                            { "timespent", std::to_string (seconds) }, { "hints", "0" },
                                            { "tries", std::to_string (tries) } });
}

void handOut (const HttpClient& client, const std::string& tri)
{
    // The pick is random: a few hundred draws find one of a test's handful of creations.
    for (int i = 0; i < 500; ++i)
        if (line (client.post ("GetSomethingToGuess.php").body, 1) == tri)
            return;
    ADD_FAILURE() << "creation " << tri << " was never handed out";
}

void createAccount (const HttpClient& client, const std::string& name, const std::string& password)
{
    const auto answer = client.post ("CreateUser.php", { { "username", name }, { "password", password } });
    ASSERT_EQ (answer.body, "succes") << "creating " << name;
}

} // namespace kalmora::server
