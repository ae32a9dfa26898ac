/*
 * Holds the two README files to what the server does. They are read as plain text from paths the
 * build defines. One test compares the schema version in the export example with the one in the
 * code, the other looks for the needed lines in the nginx examples.
 */
#include "server/storage/Schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kalmora::server
{

namespace
{
    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        EXPECT_TRUE (in) << path;
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** The text of every ```nginx block. */
    std::vector<std::string> nginxExamples (const std::string& markdown)
    {
        std::vector<std::string> blocks;
        // The opening fence is nine characters long, so a block starts at at + 9. With fences at
        // 100 and 250, it is the 141 characters from 109. A block without a closing fence runs to
        // the end of the text.
        for (auto at = markdown.find ("```nginx\n"); at != std::string::npos; at = markdown.find ("```nginx\n", at + 1))
        {
            const auto end = markdown.find ("```\n", at + 9);
            blocks.push_back (markdown.substr (at + 9, end == std::string::npos ? std::string::npos : end - at - 9));
        }
        return blocks;
    }
}

TEST (Readme, TheExportHeaderShowsTheSchemasVersion)
{
    const auto text = readFile (KALMORA_SERVER_README);
    const std::string key = "\"schemaVersion\":";
    const auto at = text.find (key);
    ASSERT_NE (at, std::string::npos);
    // Cuts out the digits right after the key, "12" from "\"schemaVersion\":12,", and compares
    // them as text, so a space before the number would fail too.
    EXPECT_EQ (text.substr (at + key.size(), text.find_first_not_of ("0123456789", at + key.size()) - at - key.size()),
               std::to_string (Schema::currentVersion()))
        << "server/README.md's export header shows another schema version than Schema::currentVersion()";
    EXPECT_EQ (text.find (key, at + 1), std::string::npos) << "one place shows the version";
}

TEST (Readme, EveryNginxExamplePassesEveryPath)
{
    // The gallery, /play and the shared /guess/N links live beside the client's /Kalmora/ endpoints.
    for (const auto* path : { KALMORA_SERVER_README, KALMORA_README })
    {
        const auto examples = nginxExamples (readFile (path));
        // Without this, a README whose examples were gone would pass with nothing checked.
        EXPECT_FALSE (examples.empty()) << path;
        for (const auto& example : examples)
        {
            EXPECT_NE (example.find ("location / {"), std::string::npos) << path << ":\n" << example;
            // Searches on from just past the first match: a second block such as "location
            // /Kalmora/ {" after it would handle some paths differently, and fails.
            EXPECT_EQ (example.find ("location /", example.find ("location / {") + 1), std::string::npos) << path << ":\n" << example;
            for (const auto* header : { "proxy_set_header Host $host;", "proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;" })
                EXPECT_NE (example.find (header), std::string::npos) << path << " misses " << header;
        }
    }
}

} // namespace kalmora::server
