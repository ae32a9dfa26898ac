#pragma once

#include "server/base/WorkQueue.h"
#include "server/http/HttpServer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** Every path the listener answers, in one table: each row says which paths it matches, the endpoint its answers
    are counted under in the metrics, what answering it needs and who answers it. The clients' adapters give their
    rows; the dispatch, the metrics, the fuzzer and the README's endpoint list (a test compares) all read it. */
class RouteTable
{
public:
    //==============================================================================
    enum class Match
    {
        exact,
        /** Paths that begin with the row's path. */
        prefix,
        /** Paths that begin with the row's path and end in ".svg" or ".png". */
        picture,
        /** Every path. */
        any
    };

    /** What answering a row needs besides its handler; the adapter that gives the row sees to it, the same way for
        each of its rows. */
    struct Needs
    {
        /** The queue it is answered on, off the network threads; none: on the network thread. */
        WorkQueue* queue = nullptr;
        /** Its POSTs are forms: they carry the browser's form token and come from a page of this site. */
        bool forms = false;
    };

    struct Route;
    using Handler = std::function<void (const Route&, HttpServer::Request&&, HttpServer::Reply)>;

    struct Route
    {
        /** The path, or its beginning. */
        std::string path;
        Match match = Match::exact;
        /** The endpoint its answers are counted under in the metrics. */
        std::string label;
        Needs needs;
        Handler handler;
    };

    /** Appends rows; the first that matches a path answers it, so the last should match every path. */
    void add (std::vector<Route> rows);

    /** The row that answers a path (without its query); the last row when none matches. */
    const Route& find (std::string_view path) const;

    /** Hands the request to the row that answers its path. */
    void dispatch (HttpServer::Request&& request, HttpServer::Reply reply) const;

    /** The metrics' endpoint labels, each once, in the table's order. */
    std::vector<std::string> labels() const;

    /** Where a row's label stands in labels(). */
    std::size_t labelIndex (const Route& route) const;

    //==============================================================================
    /** A request target's path and query (after the first '?', empty without one). */
    struct Target
    {
        std::string_view path, query;
    };

    static Target split (std::string_view target);

    /** A number in a path or a query, as links to creations and pages carry them: 1 to 18 digits, above 0. */
    static std::optional<std::int64_t> number (std::string_view text);

private:
    std::vector<Route> rows;
    std::vector<std::size_t> labelIndices;
};

} // namespace kalmora::server
