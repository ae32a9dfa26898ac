/*
 * Builds the complete HTML answer around a page's body and encodes the text that goes into pages
 * and links. Only the title is escaped while the document is put together; the body, head and
 * navigation go in as ready HTML. Callers must therefore have passed names and other outside text
 * through escape, or through pathSegment for a part of a link, before they hand them over.
 */
#include "server/pages/HtmlPage.h"

#include <charconv>

namespace kalmora::server
{

// The class names here must match those in the page bodies. In the grid, min(240px,100%) lets a
// column shrink with a narrower screen instead of running over its edge. At the full 1100px, with
// a 16px root font, 1068px remain inside the padding: four columns of 240px and their gaps take
// 1008px, and a fifth does not fit.
const char* const HtmlPage::styleSheet = R"CSS(*{box-sizing:border-box}
body{margin:0;font:16px/1.45 system-ui,sans-serif;background:#f4f1ea;color:#222}
header{display:flex;flex-wrap:wrap;align-items:baseline;gap:.4rem 1rem;padding:.8rem 1rem;background:#222;color:#eee}
header a{color:#eee}.home{font-weight:700;font-size:1.3rem;text-decoration:none}
nav{display:flex;flex-wrap:wrap;gap:.2rem .8rem}
a{color:#1a4d8f}a:focus-visible,button:focus-visible,input:focus-visible,select:focus-visible,summary:focus-visible{outline:3px solid #e0a800;outline-offset:2px}
main{max-width:1100px;margin:0 auto;padding:1rem}
h1{font-size:1.4rem;margin:.4rem 0 1rem;overflow-wrap:anywhere}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(240px,100%),1fr));gap:1rem}
figure{margin:0;background:#fff;border-radius:6px;overflow:hidden;box-shadow:0 1px 3px #0002}
figure img{display:block;width:100%;height:auto;aspect-ratio:4/3;background:#000}
figcaption{padding:.5rem .7rem;font-size:.92rem;overflow-wrap:anywhere}
.large{max-width:640px}
.play{display:grid;gap:0 1.5rem}.play form{margin-top:0}
@media (min-width:900px){.play{grid-template-columns:minmax(0,640px) minmax(240px,1fr);align-items:start}}
table{border-collapse:collapse;margin:0 0 1.5rem;min-width:min(100%,420px)}
td,th{padding:.3rem .6rem;text-align:left;border-bottom:1px solid #ddd;overflow-wrap:anywhere}
td.n,th.n{text-align:right}
.pages{display:flex;justify-content:space-between;margin:1rem 0}
form{max-width:640px;margin:1rem 0}
label{display:block;font-weight:600;margin:.6rem 0 .2rem}
input[type=text],input[type=password]{width:100%;font:inherit;padding:.55rem;border:2px solid #555;border-radius:4px;background:#fff;color:#222}
button{font:inherit;margin:.8rem .6rem 0 0;padding:.55rem 1.2rem;border:2px solid #1a4d8f;border-radius:4px;background:#1a4d8f;color:#fff;cursor:pointer}
button.quiet{background:#fff;color:#1a4d8f}
select{display:block;max-width:100%;font:inherit;padding:.5rem;border:2px solid #555;border-radius:4px;background:#fff;color:#222}
details.report{margin:1.5rem 0 0}summary{cursor:pointer;color:#1a4d8f;text-decoration:underline}p.report{font-size:.92rem}
header form{margin:0;display:inline}header button{margin:0;padding:0;border:0;background:none;color:#eee;text-decoration:underline}
.message{padding:.6rem .8rem;border-left:4px solid #a33;background:#fff;max-width:640px}
.note{padding:.6rem .8rem;border-left:4px solid #2a7a3a;background:#fff;max-width:640px}
ul.tris{padding-left:1.2rem}ul.tris li{margin:.4rem 0}code{overflow-wrap:anywhere}
footer{padding:1rem;color:#555;font-size:.85rem;text-align:center}
)CSS";

std::string HtmlPage::escape (std::string_view text)
{
    std::string out;
    // The spare 16 bytes hold a few replacements before the string must grow: three double quotes
    // add 15.
    out.reserve (text.size() + 16);
    for (const char c : text)
    {
        // One pass over the input, so the ampersands written here are not escaped again. Text that
        // is already escaped would be, so call this once per text. Bytes of multi-byte UTF-8
        // characters go through unchanged.
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string HtmlPage::pathSegment (std::string_view text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte above 127 in a signed char would be negative and index outside the
    // hex digits. The two bytes of é in UTF-8, C3 and A9, become %C3%A9, and a slash becomes %2F,
    // so it cannot start another segment.
    for (const unsigned char c : text)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
            out += (char) c;
        else
            out += std::string ("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

HttpServer::Answer HtmlPage::answer (int status, const std::string& title, const std::string& body, const std::string& head,
                                     const std::string& navigation, bool hasForms)
{
    HttpServer::Answer a;
    a.status = status;
    a.contentType = "text/html; charset=utf-8";
    a.text = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>" + escape (title) + "</title><link rel=\"stylesheet\" href=\"/style.css\">" + head + "</head>\n<body>"
             "<header><a class=\"home\" href=\"/\">Kalmora</a><nav aria-label=\"Site\"><a href=\"/\">Gallery</a>"
             "<a href=\"/players\">Players</a><a href=\"/play\">Play</a>" + navigation + "</nav></header>\n<main>" + body
             + "</main>\n<footer>Tris of the drawing-and-guessing game Kalmora.</footer></body></html>\n";
    // default-src covers neither form targets nor framing, so a page with forms needs the longer
    // policy to limit them. no-cache lets a browser store the page but makes it ask the server
    // before using it again.
    a.headers = { { "Content-Security-Policy", hasForms ? formSecurityPolicy : securityPolicy },
                  { "X-Content-Type-Options", "nosniff" }, { "Cache-Control", "no-cache" } };
    return a;
}

} // namespace kalmora::server
