#pragma once

#include "server/http/HttpServer.h"

#include <optional>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** The frame every web page shares: the document around a page's body, its one style sheet, its security
    headers, and the escaping of whatever text a page shows or puts in a link. */
class HtmlPage
{
public:
    /** Pages load only their own style sheet and pictures; no script. */
    static constexpr const char* securityPolicy = "default-src 'none'; img-src 'self'; style-src 'self'";
    /** Pages with forms post only back to this server and are never framed by another site. */
    static constexpr const char* formSecurityPolicy
        = "default-src 'none'; img-src 'self'; style-src 'self'; frame-ancestors 'none'; form-action 'self'";

    static const char* const styleSheet;

    /** Text safe inside an element or a quoted attribute. */
    static std::string escape (std::string_view text);

    /** A name as one path segment: every byte but letters, digits and -._~ percent-encoded. */
    static std::string pathSegment (std::string_view text);

    /** A whole HTML page; `head` goes into its head, `navigation` (HTML) after the site's own links. */
    static HttpServer::Answer answer (int status, const std::string& title, const std::string& body,
                                      const std::string& head = {}, const std::string& navigation = {},
                                      bool hasForms = false);
};

} // namespace kalmora::server
