/*
 * Runs the command line that turns a saved Tri into a PNG or SVG. run() has parse() fill an
 * Options, settles the output name and then the format, reads the whole input into memory, lets
 * TriRenderer build the whole picture, and only then writes. Each step that fails prints one
 * message to err and returns its exit code, so later steps can rely on the earlier ones.
 */
#include "render/RenderCommand.h"

#include "render/TriRenderer.h"

#include "ProgramVersion.h"

#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

namespace
{
    // The cast to unsigned char matters because std::tolower() is undefined for negative values,
    // which a plain char above 127 can be.
    std::string lowerCase (std::string text)
    {
        for (auto& c : text)
            c = (char) std::tolower ((unsigned char) c);

        return text;
    }

    // Gives the extension without its dot, so "Tri.SVG" yields "svg". Any other extension, or
    // none, yields an empty string, which run() reports as an unknown format.
    std::string formatOfName (const std::string& name)
    {
        const auto extension = lowerCase (std::filesystem::path (name).extension().string());
        return extension == ".png" || extension == ".svg" ? extension.substr (1) : std::string();
    }

    // Five digits at most keep the value within 99999, so std::stoi() can neither overflow nor
    // throw. Zero passes here and is left to TriRenderer::checkSize().
    bool parseSide (const std::string& text, int& side)
    {
        if (text.empty() || text.size() > 5 || text.find_first_not_of ("0123456789") != std::string::npos)
            return false;

        side = std::stoi (text);
        return true;
    }

    // Reads at most limit + 1 bytes, so a larger input is seen without holding all of it.
    bool readAll (std::istream& in, std::size_t limit, std::string& text)
    {
        char buffer[65536];

        // The last block is usually short and makes read() fail, so gcount() decides whether it
        // still counts. An input of 70000 bytes comes as 65536, then 4464, and the third attempt
        // gets 0 and ends the loop.
        while (in.read (buffer, sizeof (buffer)) || in.gcount() > 0)
        {
            text.append (buffer, (std::size_t) in.gcount());

            if (text.size() > limit)
                return false;
        }

        return true;
    }
}

//==============================================================================
struct RenderCommand::Options
{
    // An empty output or format means it was not given; run() derives both.
    std::string input = "-";
    std::string output;
    std::string format;
    int width = TriRenderer::creationWidth;
    int height = TriRenderer::creationHeight;
    bool help = false, version = false;
};

std::string RenderCommand::usage()
{
    return "usage: kalmora-render [FILE.qdl|-] [-o OUT.png|OUT.svg|-] [--size WxH] [--format png|svg]\n"
           "Draws a saved Tri (the file the editor writes with S, or standard input when FILE\n"
           "is - or missing) on black, as the guessing screen shows it.\n"
           "  -o OUT       where to write; the format follows the extension (.png or .svg);\n"
           "               default: FILE with .png for its extension, standard output for\n"
           "               standard input; - is standard output\n"
           "  --size WxH   size in pixels, 1x1 to 4096x4096 (default 640x480); an SVG keeps\n"
           "               its 640x480 viewBox and gets this width and height\n"
           "  --format F   png or svg, for standard output or a name without either extension\n"
           "  --version    print the version and exit\n"
           "  --help       print this help and exit\n";
}

std::string RenderCommand::version()
{
    return std::string ("kalmora-render ") + kalmora::programVersion + "\n";
}

// Returns the message for a wrong argument, or an empty string when all is well. run() looks at it
// before help and version, so "--help --format gif" is an error.
std::string RenderCommand::parse (const std::vector<std::string>& args, Options& options)
{
    // CLI11 parses; the texts and the checks stay this command's own. An option takes the next argument as its
    // value even when it starts with '-' ("-o -"), as "--output=value" does; after "--" everything is a file.
    kalmora::CommandLine line ("kalmora-render");
    auto& app = line.app();
    // Collects unknown options instead of failing on them, so they can be reported below with this
    // command's own text.
    app.allow_extras();
    std::string size;
    // A list, although one file is allowed, so that a second one can be named in the message.
    std::vector<std::string> inputs;
    app.add_flag ("-h,--help", options.help);
    app.add_flag ("--version", options.version);
    app.add_option ("-o,--output", options.output)->take_last();
    auto* format = app.add_option ("--format", options.format)->take_last();
    auto* sizeOption = app.add_option ("--size", size)->take_last();
    app.add_option ("input", inputs);

    const auto parsed = line.parse (args);
    // Only an option at the end of the line finds no value ("--size=" there asks for one too).
    if (parsed.problem == kalmora::CommandLine::Outcome::Problem::missingValue)
        return args.back().substr (0, args.back().find ('=')) + " needs a value";
    if (! parsed.parsed())
        return parsed.message;
    if (! parsed.extras.empty())
        return "unknown option " + parsed.extras.front();

    if (inputs.size() > 1)
        return "only one input file, got " + inputs[0] + " and " + inputs[1];
    if (! inputs.empty())
        options.input = inputs[0];

    // Tests whether the option was given, not whether it has text, so an empty value is refused
    // too.
    if (format->count() > 0)
    {
        options.format = lowerCase (options.format);

        if (options.format != "png" && options.format != "svg")
            return "--format is png or svg";
    }

    if (sizeOption->count() > 0)
    {
        // Splits at the first x: "800x600" gives 800 and 600, while "800x600x2" leaves "600x2" for
        // the height, which parseSide() refuses.
        const auto x = size.find ('x');

        if (x == std::string::npos || ! parseSide (size.substr (0, x), options.width)
            || ! parseSide (size.substr (x + 1), options.height))
            return "--size needs WIDTHxHEIGHT, such as 640x480";

        if (auto error = TriRenderer::checkSize (options.width, options.height); ! error.empty())
            return error;
    }

    return {};
}

//==============================================================================
int RenderCommand::run (const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                        bool outputIsTerminal)
{
    Options options;

    if (const auto error = parse (args, options); ! error.empty())
    {
        err << "kalmora-render: " << error << "\n" << usage();
        return badArguments;
    }

    if (options.help)
    {
        out << usage();
        return done;
    }

    if (options.version)
    {
        out << version();
        return done;
    }

    const bool fromStandardInput = options.input == "-";

    // Has to come before the format is chosen, since that may depend on the name's extension.
    if (options.output.empty())
        options.output = fromStandardInput ? std::string ("-")
                                           : std::filesystem::path (options.input).replace_extension (".png").string();

    const bool toStandardOutput = options.output == "-";

    // A format given with --format wins over the extension of the name.
    if (options.format.empty())
        options.format = toStandardOutput ? "png" : formatOfName (options.output);

    if (options.format.empty())
    {
        err << "kalmora-render: cannot tell the format of " << options.output << ": name it .png or .svg, or give --format\n";
        return badArguments;
    }

    // An SVG is text, so it may go to a terminal.
    if (toStandardOutput && outputIsTerminal && options.format == "png")
    {
        err << "kalmora-render: not writing a PNG to a terminal; give -o OUT.png or redirect the output\n";
        return badArguments;
    }

    std::string data;
    bool withinLimit = true;

    if (fromStandardInput)
    {
        withinLimit = readAll (in, maxInputBytes, data);
    }
    else
    {
        std::ifstream file (options.input, std::ios::binary);

        if (! file)
        {
            err << "kalmora-render: cannot read " << options.input << ": " << std::strerror (errno) << "\n";
            return failed;
        }

        withinLimit = readAll (file, maxInputBytes, data);
    }

    if (! withinLimit)
    {
        err << "kalmora-render: the input is larger than " << (maxInputBytes >> 20) << " MiB, not a saved Tri\n";
        return failed;
    }

    // The picture is complete in memory before the output is opened, so input that cannot be drawn
    // leaves an existing output file untouched. The size was checked in parse(), so an error here
    // is about the data or the drawing.
    const auto picture = options.format == "svg" ? TriRenderer::svg (data, options.width, options.height)
                                                 : TriRenderer::png (data, options.width, options.height);

    if (! picture.isOk())
    {
        err << "kalmora-render: " << picture.error << "\n";
        return failed;
    }

    if (toStandardOutput)
    {
        out.write (picture.bytes.data(), (std::streamsize) picture.bytes.size());
        // Pushes buffered bytes out now, so that a full disk or closed pipe shows in the test
        // below.
        out.flush();

        if (! out)
        {
            err << "kalmora-render: cannot write to standard output\n";
            return failed;
        }

        return done;
    }

    // Truncates an existing file of that name.
    std::ofstream file (options.output, std::ios::binary | std::ios::trunc);

    if (file)
        file.write (picture.bytes.data(), (std::streamsize) picture.bytes.size());

    // Closing writes out what is still buffered and marks the stream if that fails; without it the
    // last test could miss a lost write.
    if (file)
        file.close();

    if (! file)
    {
        err << "kalmora-render: cannot write " << options.output << ": " << std::strerror (errno) << "\n";
        return failed;
    }

    return done;
}
