/*
 * Converts one picture file into a Tri without showing a window. The arguments become options, the
 * file is read and decoded, and the picture goes to an off-screen editor that fits it, holds the
 * nodes and produces the text. Each stage that fails ends the run with its own message on the
 * error stream, so later stages can rely on valid input. The two difference figures come from the
 * same editor, so the order of moving, measuring and reading its nodes matters.
 */
#include "tools/tri-from-picture/TriFromPictureCommand.h"

#include "net/ImageDownloader.h"
#include "net/picture/PictureDecoder.h"
#include "tri/AutoPlacement.h"

#include "ProgramVersion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
    // Prefixes the messages and the version line; usage() spells the name out itself, so a rename
    // has to change both.
    const char* const programName = "kalmora-tri-from-picture";

    /** Reads at most limit + 1 bytes, so that a larger file is seen without holding all of it. */
    bool readFile (const std::string& path, std::size_t limit, std::string& bytes, std::string& error)
    {
        // A folder opens as a stream that reads nothing, which would pass for an empty file.
        std::error_code ignored;

        // The error_code overload does not throw. A missing path gives false here and is reported
        // by the failed open below.
        if (std::filesystem::is_directory (path, ignored))
        {
            error = "cannot read " + path + ": it is a folder";
            return false;
        }

        std::ifstream in (path, std::ios::binary);

        if (! in)
        {
            error = "cannot read " + path + ": " + std::strerror (errno);
            return false;
        }

        char buffer[65536];

        // The last read usually comes up short and fails the stream, yet gcount still holds its
        // bytes. A 70000-byte file arrives as 65536 and then 4464; without the gcount test that
        // tail would be lost.
        while (in.read (buffer, sizeof (buffer)) || in.gcount() > 0)
        {
            bytes.append (buffer, (std::size_t) in.gcount());

            // Tested after each append, so a file of exactly limit bytes passes, and reading stops
            // within one buffer of going over.
            if (bytes.size() > limit)
            {
                error = path + " is larger than " + std::to_string (limit >> 20) + " MiB";
                return false;
            }
        }

        // The loop ends the same way at the end of the file and on a read error; only bad() tells
        // them apart.
        if (in.bad())
        {
            error = "cannot read " + path;
            return false;
        }

        return true;
    }

    std::string formatName (PictureDecoder::Format format)
    {
        switch (format)
        {
            case PictureDecoder::Format::png:  return "PNG";
            case PictureDecoder::Format::jpeg: return "JPEG";
            case PictureDecoder::Format::gif:  return "GIF";
            case PictureDecoder::Format::unknown: break;
        }

        return "picture";
    }

    // Words a failed decode for the user. The limits are passed in so that the message quotes the
    // ones the decoder really applied. A decoded result gives an empty string, and run() asks only
    // when decoding failed.
    std::string whyNot (const std::string& path, const PictureDecoder::Result& result, const PictureDecoder::Limits& limits)
    {
        switch (result.status)
        {
            case PictureDecoder::Status::notAPicture:
                return path + " is not a PNG, JPEG or GIF picture";
            case PictureDecoder::Status::corrupt:
                return path + " is a damaged " + formatName (result.format) + " file";
            case PictureDecoder::Status::badSize:
                return path + " has no pixels or more than " + std::to_string (limits.maxSide) + " on a side or "
                     + std::to_string (limits.maxPixels) + " in all";
            case PictureDecoder::Status::decoded:
                break;
        }

        return {};
    }
}

//==============================================================================
struct TriFromPictureCommand::Options
{
    // Empty means not given; parse() tells a missing picture or output by that alone.
    std::string input, output;
    bool help = false, version = false;
};

std::string TriFromPictureCommand::usage()
{
    return "usage: kalmora-tri-from-picture PICTURE -o FILE.qdl\n"
           "Makes a Tri of a PNG, JPEG or GIF picture: fits it into the editor as the game does,\n"
           "places the 45 free nodes where the Tri resembles the picture most, and writes the\n"
           "text the editor saves with S. Prints the mean difference per colour channel (0 to\n"
           "255) between the Tri and the fitted picture, and that of a plain 7x7 grid of nodes.\n"
           "  -o FILE.qdl  where to write the Tri (required)\n"
           "  --version    print the version and exit\n"
           "  --help       print this help and exit\n";
}

std::string TriFromPictureCommand::version()
{
    return std::string (programName) + " " + kalmora::programVersion + "\n";
}

std::string TriFromPictureCommand::describe (double meanDifference, double gridDifference)
{
    // snprintf cuts at the buffer size, and two figures of at most 255.00 stay far below 160
    // characters.
    char line[160];
    std::snprintf (line, sizeof (line), "mean difference per channel: %.2f (plain 7x7 grid: %.2f)\n", meanDifference, gridDifference);
    return line;
}

// Fills options from left to right and returns an empty string on success, otherwise the complaint
// without program name or usage, which run() adds. Expects freshly constructed options, since an
// input already set would count as a first picture.
std::string TriFromPictureCommand::parse (const std::vector<std::string>& args, Options& options)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
        }
        else if (arg == "--version")
        {
            options.version = true;
        }
        else if (arg == "-o" || arg == "--output")
        {
            if (i + 1 >= args.size())
                return arg + " needs a value";

            // Stepping i past the value keeps the loop from taking it for the picture. The value
            // is not inspected, so one starting with a dash is accepted, and a repeated -o
            // replaces the earlier one.
            options.output = args[++i];
        }
        else if (arg.size() > 1 && arg[0] == '-')
        {
            // The length test lets a lone "-" through as an ordinary picture path.
            return "unknown option " + arg;
        }
        else if (options.input.empty())
        {
            options.input = arg;
        }
        else
        {
            return "only one picture, got " + options.input + " and " + arg;
        }
    }

    // Help and version need neither picture nor output, so they leave before those checks. An
    // unknown option has already returned from the loop and still wins over --help.
    if (options.help || options.version)
        return {};

    if (options.input.empty())
        return "no picture given";

    if (options.output.empty())
        return "no output given: -o FILE.qdl";

    return {};
}

//==============================================================================
int TriFromPictureCommand::run (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;

    if (const auto error = parse (args, options); ! error.empty())
    {
        err << programName << ": " << error << "\n" << usage();
        return badArguments;
    }

    // Tested before version, so giving both prints only the help.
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

    // The same limits as a picture the editor downloads.
    std::string bytes, error;

    if (! readFile (options.input, ImageDownloader::Limits().maxBytes, bytes, error))
    {
        err << programName << ": " << error << "\n";
        return failed;
    }

    const PictureDecoder decoder;
    auto decoded = decoder.decode (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    bytes = {};

    if (! decoded.ok())
    {
        err << programName << ": " << whyNot (options.input, decoded, decoder.getLimits()) << "\n";
        return failed;
    }

    ShapeShifter editor;
    // The size comes first so that setImage can fit the picture at once. Sizing an editor that has
    // no picture yet makes resized() load the built-in instructions picture, which the next line
    // replaces.
    editor.setBounds (0, 0, NodePlacement::width, NodePlacement::height);
    editor.setImage (ImageDownloader::toImage (std::move (decoded.picture)));

    // The grid is measured before the real placement because both move the same nodes; done
    // afterwards, it would leave the grid in the editor instead of the result.
    AutoPlacement::moveFreeNodes (editor, NodePlacement::gridVertices (7));
    const double gridDifference = AutoPlacement::meanDifference (editor);

    AutoPlacement::placeNodes (editor);
    // The text is built from the current node positions, so it has to be taken after placeNodes.
    // Measuring afterwards moves no node, so the figure belongs to the saved Tri.
    const auto text = editor.getTriData();
    const double difference = AutoPlacement::meanDifference (editor);

    // Exactly the editor's text: no byte-order mark, no line end.
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.output)));

    if (! file.replaceWithText (text, false, false, nullptr))
    {
        err << programName << ": cannot write " << options.output << "\n";
        return failed;
    }

    // Printed only once the file is written, so this line on the output stream means that the Tri
    // exists.
    out << describe (difference, gridDifference);
    return done;
}
