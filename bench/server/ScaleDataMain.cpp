// Writes a made-up game of many players, creations and guesses in the export format, for
// `kalmora-admin import` (bench/server/run-scale-bench.sh caches it by size).
// Usage: scale_data PLAYERS CREATIONS GUESSES SUBJECTS_FILE STARTER_FOLDER OUT_FILE [IN_GAME]
//   The subjects are the list's words in its order; the Tri data the starter pack's, checked as uploads are;
//   creations 1 to IN_GAME (default 100) stay in the game, by players not suspended.
#include "ScaleData.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>

using namespace kalmora::server;

namespace
{
    std::int64_t count (const std::string& text)
    {
        if (text.empty() || text.size() > 15 || text.find_first_not_of ("0123456789") != std::string::npos)
            throw std::invalid_argument ("not a count: " + text);
        return std::stoll (text);
    }
}

int main (int argc, char** argv)
{
    if (argc != 7 && argc != 8)
    {
        std::cerr << "usage: scale_data PLAYERS CREATIONS GUESSES SUBJECTS_FILE STARTER_FOLDER OUT_FILE [IN_GAME]\n";
        return 2;
    }
    try
    {
        const ScaleData::Sizes sizes { count (argv[1]), count (argv[2]), count (argv[3]) };
        const auto data = ScaleData::fromFiles (sizes, argv[4], argv[5], argc == 8 ? count (argv[7]) : 100, std::cerr);
        const std::unique_ptr<FILE, int (*) (FILE*)> out (std::fopen (argv[6], "wb"), &std::fclose);
        if (! out)
            throw std::runtime_error (std::string ("cannot write ") + argv[6]);
        std::setvbuf (out.get(), nullptr, _IOFBF, 1 << 20);
        data.write ([&] (const std::string& line) {
            if (std::fwrite (line.data(), 1, line.size(), out.get()) != line.size() || std::fputc ('\n', out.get()) == EOF)
                throw std::runtime_error (std::string ("cannot write ") + argv[6]);
        });
        if (std::fflush (out.get()) != 0)
            throw std::runtime_error (std::string ("cannot write ") + argv[6]);
    }
    catch (const std::exception& e)
    {
        std::cerr << "scale_data: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
