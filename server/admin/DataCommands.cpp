/*
 * Carries out backup, export, import and migrate by handing the work to other classes, then turns
 * the outcome into printed text and an exit status. Export, import and migrate open their
 * databases through SqlDatabase with the five-minute timeout, for reading on a source and for
 * filling on a target, while backup works from the SQLite file's path alone. An exception from the
 * work is caught inside the command and becomes a message on `err` with status 1; status 2 comes
 * from migrate, when its target is given wrongly. Results are printed after the work has returned,
 * so a run that throws there prints no table.
 */
#include "server/admin/DataCommands.h"

#include "server/settings/Settings.h"
#include "server/admin/DataExport.h"
#include "server/admin/DataImport.h"
#include "server/admin/DataMigration.h"
#include "server/admin/DatabaseBackup.h"
#include "server/storage/SqlDatabase.h"

#include <fstream>
#include <iomanip>
#include <ostream>
#include <sys/stat.h>

namespace kalmora::server
{

namespace
{
    /** Export and import work on whole tables: a statement may take longer than a request may. */
    constexpr std::chrono::minutes timeout { 5 };

    void printTables (std::ostream& out, const std::vector<DataSummary::Table>& tables)
    {
        for (const auto& t : tables)
            out << "  " << std::left << std::setw (16) << t.name << std::right << std::setw (12) << t.rows << " rows  sha256 " << t.sha256
                << "\n";
    }

    void warnRepaired (std::ostream& err, std::int64_t repaired)
    {
        // The warning leaves the exit status alone: an export with repaired texts still returns 0.
        if (repaired > 0)
            err << "kalmora-admin: " << repaired << " texts were not UTF-8 (or held a zero byte); they were written with U+FFFD "
                << "in place of the stray bytes\n";
    }

    /** The rows the configured server could have written. */
    ImportChecks checksOf (const Settings& settings)
    {
        // Import and migrate both take their limits from here, so the two hold rows to the same
        // sizes.
        return { settings.maxTriBytes, settings.maxTriangles };
    }

    /** The password of a file that other users cannot read, as the server treats its config file. */
    std::string readPasswordFile (const std::string& path)
    {
        struct stat st {};
        if (::stat (path.c_str(), &st) != 0)
            throw std::runtime_error ("cannot read password file " + path);
        // The read bit for others is what counts: mode 0644 is refused, 0640 passes.
        if ((st.st_mode & S_IROTH) != 0)
            throw std::runtime_error ("password file " + path + " may be read by other users; make it private (chmod 600)");
        std::ifstream in (path);
        std::string password;
        std::getline (in, password);
        // getline drops the newline but keeps the carriage return of a Windows line ending, which
        // would otherwise become part of the password.
        if (! password.empty() && password.back() == '\r')
            password.pop_back();
        // A file that passed stat but could not be opened ends here too, since the failed read
        // leaves the password empty.
        if (password.empty())
            throw std::runtime_error ("password file " + path + " holds no password on its first line");
        return password;
    }
}

//==============================================================================
int DataCommands::backup (const Settings& settings, const std::string& file, std::ostream& out, std::ostream& err)
{
    const auto url = settings.databaseUrl();
    const auto path = SqlDatabase::sqlitePath (url);
    // An empty path means the configured database is not a SQLite file. Nothing is run for it: the
    // command to type is printed, and status 1 tells a calling script that no backup was made.
    if (path.empty())
    {
        err << "kalmora-admin: backup copies a SQLite file; PostgreSQL's own pg_dump copies this database while the servers run:\n"
            << "  pg_dump --format=custom --file=" << file << " '" << SqlDatabase::printable (url) << "'\n"
            << "with the password in ~/.pgpass (host:port:database:user:password, chmod 600). To restore, create a new, empty\n"
            << "database and run: pg_restore --no-owner --dbname='postgresql://USER@HOST:PORT/NEWDB' " << file << "\n"
            << "(server/README.md, \"Backups\")\n";
        return 1;
    }
    try
    {
        const auto result = DatabaseBackup::run (path, file);
        out << "backed up: " << path << " to " << file << " (" << result.bytes << " bytes, " << result.pages << " pages in "
            << result.steps << " steps), integrity_check ok\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        err << "kalmora-admin: backup failed: " << e.what() << "\n";
        return 1;
    }
}

int DataCommands::exportTo (const Settings& settings, const std::string& file, std::ostream& out, std::ostream& err)
{
    try
    {
        SqlDatabase source (settings.databaseUrl(), SqlDatabase::Use::read, timeout);
        const auto result = DataExport::toFile (source.connection(), file);
        out << "exported to " << file << ":\n";
        printTables (out, result.tables);
        warnRepaired (err, result.repairedTexts);
        return 0;
    }
    catch (const std::exception& e)
    {
        err << "kalmora-admin: export failed: " << e.what() << "\n";
        return 1;
    }
}

int DataCommands::importFrom (const Settings& settings, const std::string& file, std::ostream& out, std::ostream& err)
{
    try
    {
        // The header first: a file this version cannot read leaves the database alone, not even created.
        const auto checks = checksOf (settings);
        DataImport::checkFile (file, checks);
        // The target is opened after the header check has passed, and both steps get the same
        // `checks`.
        SqlDatabase target (settings.databaseUrl(), SqlDatabase::Use::fill, timeout);
        const auto tables = DataImport::fromFile (target.connection(), file, checks);
        out << "imported from " << file << ":\n";
        printTables (out, tables);
        return 0;
    }
    catch (const std::exception& e)
    {
        err << "kalmora-admin: import refused: " << e.what() << "\n";
        return 1;
    }
}

int DataCommands::migrate (const Settings& settings, const Target& target, std::ostream& out, std::ostream& err)
{
    // A copy, because the address may be replaced by the one in a config file or gain a password
    // before it is used.
    std::string url = target.url;
    try
    {
        // A config file wins over the other two ways of naming the target: when it is given, `url`
        // and `passwordFile` are not looked at.
        if (! target.configFile.empty())
        {
            Settings other;
            if (const auto error = other.loadFile (target.configFile); ! error.empty())
                throw std::runtime_error (error);
            url = other.database;
            if (url.empty())
                throw std::runtime_error ("config file " + target.configFile + " names no database");
        }
        else if (Settings::hasPassword (url))
        {
            // Returns before any password file is read or any database is opened.
            err << "kalmora-admin: a database password on the command line can be read by other local users; give it with "
                   "--password-file FILE or name the target in a private config file (--to-config FILE)\n";
            return 2;
        }
        else if (! target.passwordFile.empty())
        {
            url = SqlDatabase::withPassword (url, readPasswordFile (target.passwordFile));
        }
        // Reached with an empty address when no config file was given, as that branch has already
        // thrown for a config without a database.
        if (url.empty())
        {
            err << "kalmora-admin: migrate needs --to ADDRESS or --to-config FILE\n";
            return 2;
        }
        // The addresses are compared as text, in their final form, before either database is
        // opened.
        if (url == settings.databaseUrl())
            throw std::runtime_error ("the target is the configured database itself");

        // The source is opened first, so if that throws, the target has not been opened for
        // filling.
        SqlDatabase source (settings.databaseUrl(), SqlDatabase::Use::read, timeout);
        SqlDatabase copy (url, SqlDatabase::Use::fill, timeout);
        const auto result = DataMigration::run (source.connection(), copy.connection(), checksOf (settings));
        out << "copied " << SqlDatabase::printable (settings.databaseUrl()) << " to " << SqlDatabase::printable (url) << "\n"
            << std::left << std::setw (16) << "table" << std::right << std::setw (12) << "source rows" << std::setw (13) << "target rows"
            << "  " << std::left << std::setw (18) << "source sha256" << std::setw (18) << "target sha256" << "\n";
        // Sixteen characters of a hash in a field of 18 leave two spaces between the columns. The
        // verdict rests on the comparison methods, not on these shortened hashes. unchanged() is
        // asked first, so the look-alike wording is for a table that passes same() but not
        // unchanged().
        for (const auto& t : result.tables)
            out << std::left << std::setw (16) << t.table << std::right << std::setw (12) << t.sourceRows << std::setw (13) << t.targetRows
                << "  " << std::left << std::setw (18) << t.sourceSha256.substr (0, 16) << std::setw (18) << t.targetSha256.substr (0, 16)
                << (t.unchanged() ? "same" : t.same() ? "same but for look-alike keys" : "DIFFERENT") << "\n";
        warnRepaired (err, result.repairedTexts);
        if (result.remadeKeys > 0)
            out << result.remadeKeys << " players' look-alike keys were made anew by this version's rules\n";
        // Checked after the table is printed, so the operator can see which rows of it say
        // DIFFERENT before being told to drop the target.
        if (! result.same())
        {
            err << "kalmora-admin: the copy differs from the source (the source is unchanged); drop the target database and try again\n";
            return 1;
        }
        out << "every table's rows and checksum match; the source is unchanged\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        err << "kalmora-admin: migrate failed: " << e.what() << " (the source is unchanged)\n";
        return 1;
    }
}

} // namespace kalmora::server
