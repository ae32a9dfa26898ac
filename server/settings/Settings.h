#pragma once

#include "ProgramVersion.h"
#include "server/settings/AddressRange.h"
#include "server/storage/StorageOptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Every setting of the game server with its default; filled from a config file and command-line flags. */
class Settings
{
public:
    //==============================================================================
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8080;
    /** Where GET /metrics is served (Prometheus' text format); empty: nowhere. Keep it off the public network. */
    std::string metricsHost;
    std::uint16_t metricsPort = 0;

    /** "sqlite:PATH" or "postgresql://..."; empty means a SQLite file in dataDir. */
    std::string database;
    /** Empty means $XDG_DATA_HOME/kalmora-server (or ~/.local/share/kalmora-server). */
    std::string dataDir;
    /** The file of the server's secret key; empty means server.key in dataDir. */
    std::string secretFile;
    /** Empty means subjects.txt next to the executable, then in the installed share folder. */
    std::string subjectsFile;
    /** The folder of Tris a database without creations starts with; a relative one is looked for as the subject
        list is; empty: none. */
    std::string starterPack = "starter";

    /** The shared guest account's password; the client's guest password setting has the same default. */
    std::string guestPassword = "123";

    std::string version = kalmora::programVersion;
    std::string versionMessage = "A new version of Kalmora is available.";
    std::string downloadUrl = "https://example.org/kalmora/download";

    // Password hashing (Argon2id). Below 19 MiB and 2 passes is for tests only.
    /** The highest costs the settings take, so the most a stored hash may ask of a log-in. */
    static constexpr std::size_t maxArgon2MemoryKiB = 4u << 20;
    static constexpr unsigned maxArgon2Passes = 64;
    std::size_t argon2MemoryKiB = 19456;
    unsigned argon2Passes = 2;
    unsigned maxConcurrentHashes = 2;
    unsigned maxQueuedHashes = 64;
    std::size_t maxPasswordBytes = 1024;

    // Log-in throttling, in windows of throttleWindowSeconds: failures (and attempts under way) from one address
    // for one name, and from one address for any name, are refused beyond their limits; failures for one name
    // from anywhere only slow its further attempts down, up to maxLogInDelaySeconds (never for the guest).
    unsigned throttleWindowSeconds = 60;
    unsigned maxFailuresPerNameAndAddress = 5;
    unsigned maxFailuresPerAddress = 20;
    unsigned maxFailuresPerName = 10;
    unsigned maxLogInDelaySeconds = 8;

    // Quotas for what succeeds; 0 turns one off. The guest's are counted per network, as many share it.
    unsigned maxAccountsPerAddressPerHour = 20;
    unsigned maxLogInsPerAddressPerMinute = 60;
    unsigned maxUploadsPerPlayerPerHour = 60;
    unsigned maxGuessesPerPlayerPerMinute = 60;
    unsigned maxWrongGuessesPerCreationPerHour = 20;
    /** Requests that look a player up by name (statistics, log-outs, player pages), so names cannot be tried
        for existence without end. */
    unsigned maxNameLookUpsPerAddressPerMinute = 120;
    /** Reports of creations and names from one network in an hour (and as many from one account). */
    unsigned maxReportsPerAddressPerHour = 20;
    /** Different reporters of a creation or a name that take it out of public view until an operator reviews it;
        0: reports only wait for the review. */
    unsigned reportsToHide = 3;
    /** A logged-in reporter's account younger than this counts as its network only, as a visitor does. */
    unsigned minReporterAgeHours = 24;
    /** A log-in not used for this many days ends. */
    unsigned logInExpiryDays = 30;

    // HTTP limits.
    std::size_t maxHeaderBytes = 8192;
    std::size_t maxBodyBytes = 4u << 20;
    std::size_t maxTriBytes = 64u << 10;
    /** An editor's 49 vertices give at most 92 triangles. */
    unsigned maxTriangles = 200;
    /** Time for a request's header, the base time for its body and its answer, and the longest a body may stop. */
    unsigned requestTimeoutSeconds = 10;
    /** How long a kept-alive connection may wait for its next request. */
    unsigned idleTimeoutSeconds = 5;
    /** Bodies and answers get a second more for every this many bytes, so slow but live transfers finish. */
    std::size_t minBytesPerSecond = 1024;
    /** Open connections; 0: what the file descriptor limit allows, less a reserve for files and the database. */
    unsigned maxConnections = 0;
    /** Open connections from one address; 0: an eighth of maxConnections (at least 8). */
    unsigned maxConnectionsPerAddress = 0;
    /** Load balancers and reverse proxies (addresses and CIDR ranges) whose X-Forwarded-For is believed. */
    std::vector<AddressRange> trustedProxies;
    /** An IPv6 address is counted under the network of its first this many bits (one customer's /56); an IPv4
        address is a network of its own. */
    unsigned ipv6NetworkPrefix = 56;
    /** On SIGTERM, how long answers under way may take before the server stops anyway. */
    unsigned shutdownGraceSeconds = 10;
    /** Network threads; 0: one per processor on SQLite, two per processor on PostgreSQL, whose
        round trips block a thread while the database works. */
    unsigned threads = 0;

    /** "-" for standard error, "off", or a file to append to. */
    std::string accessLog = "-";

    // The public web pages.
    /** A creation appears in the gallery once this many players have solved it. */
    unsigned gallerySolvesToReveal = 3;
    /** Rendered pictures kept in memory. */
    unsigned galleryCacheMiB = 32;
    /** The address players reach the server at ("https://kalmora.example.org"), for the absolute links that
        shared pages carry; empty gives links from the server's root. */
    std::string publicUrl;

    /** Connections kept open to the database; 0: one per network and hashing thread. */
    unsigned databasePoolSize = 0;
    /** How long a statement, a connect or a wait for a free connection may take before the request fails. */
    unsigned databaseTimeoutMilliseconds = 1500;

    /** Things worth telling the operator that do not stop the start (a password on the command line). */
    std::vector<std::string> warnings;

    //==============================================================================
    /** One setting as the config file, the command line, --help and the README know it; the field's default
        stays beside the field above. */
    struct Declaration
    {
        std::string key;
        /** The command-line flag with the form of its value ("--listen HOST:PORT"), or empty. */
        std::string flag;
        /** The default as the README shows it, where the value itself says little; empty: the value. */
        std::string shownDefault;
        std::string help;
        /** Reads the text into the settings; an error text, empty on success. */
        std::function<std::string (Settings&, const std::string&)> read;
        /** The value as a config file would give it. */
        std::function<std::string (const Settings&)> show;
    };

    /** Every setting, in the order --help and the README list them. */
    static const std::vector<Declaration>& declarations();

    /** The README's settings table (Markdown), made from the declarations. */
    static std::string markdownTable();

    /** Sets one setting by its name; returns an error text, empty on success. */
    std::string set (const std::string& key, const std::string& value);

    /** Reads "key = value" lines ('#' starts a comment); returns an error text, empty on success.
        A file that holds a database password must not be readable by other users. */
    std::string loadFile (const std::string& path);

    /** Applies --config first, then the other flags; returns an error text, empty on success. */
    std::string parseCommandLine (const std::vector<std::string>& args);

    /** The database URL with the default filled in. */
    std::string databaseUrl() const;
    std::string effectiveDataDir() const;
    std::string effectiveSubjectsFile() const;
    /** The secret key's file. */
    std::string effectiveSecretFile() const;
    /** The starter pack's folder, or empty for none. */
    std::string effectiveStarterPack() const;
    unsigned effectiveThreads() const;
    unsigned effectivePoolSize() const;
    /** How the server opens its storage (the pool, the database time-out, the log-ins' lifetime). */
    StorageOptions storageOptions() const;
    /** The caps on open connections for a process allowed this many file descriptors. */
    unsigned effectiveMaxConnections (unsigned long fileLimit) const;
    unsigned effectiveMaxConnectionsPerAddress (unsigned long fileLimit) const;

    /** True when a database address carries a password ("user:password@" or a password parameter). */
    static bool hasPassword (const std::string& databaseUrl);

    /** The command line's form. */
    static std::string usage();
    /** Every setting with its default and its help, for --help. */
    static std::string settingsHelp();
};

} // namespace kalmora::server
