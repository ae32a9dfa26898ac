/*
 * Loads one random key from a file and hashes texts under keys derived from it. load() calls
 * create() only when the file does not exist, then opens the path again and reads the file found
 * there, whichever process made it. The text is checked before it reaches the private constructor,
 * so load() returns only a key of 64 lower-case hex digits. Where a system call fails, the
 * exception's text takes its reason from errno.
 */
#include "server/pages/SiteSecret.h"

#include "server/pages/Digest.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    constexpr std::size_t keyBytes = 32;

    std::string failure (const std::string& what, const std::string& path)
    {
        return "secretFile " + path + ": " + what + " (" + std::strerror (errno) + ")";
    }

    void makeFolders (const std::string& path)
    {
        // The search starts at 1 to pass over a leading slash. For "/a/b/key" it makes "/a", then
        // "/a/b"; the last part is left as the file's name.
        for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            const auto folder = path.substr (0, slash);
            if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error (failure ("cannot create folder " + folder, path));
        }
    }

    /** Writes a new key beside `path` and links it in under that name unless another process was first. */
    void create (const std::string& path)
    {
        makeFolders (path);
        auto text = Digest::random (keyBytes) + "\n";

        const auto temporary = path + ".new-" + std::to_string (::getpid()) + "-" + std::to_string (randombytes_random());
        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw std::runtime_error (failure ("cannot create " + temporary, path));
        // A short write counts as a failure. The data is synced before link() gives it the final
        // name, so no process can find a half-written key there.
        const bool written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size() && ::fsync (fd) == 0;
        ::close (fd);
        sodium_memzero (text.data(), text.size());
        // link() never replaces a file: of processes starting together, the first one's key stays.
        const bool linked = written && (::link (temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
        // unlink() may change errno, and failure() below has to report the earlier error.
        const auto error = errno;
        ::unlink (temporary.c_str());
        errno = error;
        if (! linked)
            throw std::runtime_error (failure ("cannot write a new key", path));
    }
}

SiteSecret SiteSecret::load (const std::string& path)
{
    int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
    {
        create (path);
        fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        throw std::runtime_error (failure ("cannot read it", path));
    struct stat st {};
    std::string text (keyBytes * 2 + 2, '\0');
    const auto got = ::fstat (fd, &st) == 0 ? ::read (fd, text.data(), text.size()) : -1;
    ::close (fd);
    if ((st.st_mode & S_IROTH) != 0)
        throw std::runtime_error ("secretFile " + path + " may be read by other users; make it private (chmod 600)");
    if (got < (ssize_t) keyBytes * 2)
        throw std::runtime_error ("secretFile " + path + " holds no key; remove it and a new one is made");
    // Drops the newline that create() writes, and the buffer's unused zero byte.
    text.resize (keyBytes * 2);
    if (text.find_first_not_of ("0123456789abcdef") != std::string::npos)
        throw std::runtime_error ("secretFile " + path + " holds no key; remove it and a new one is made");
    return SiteSecret (std::move (text));
}

SiteSecret::SiteSecret (std::string keyHex) : key (std::move (keyHex))
{
}

std::string SiteSecret::hash (std::string_view purpose, std::string_view text) const
{
    // The inner call makes the purpose's key from the secret; its hex text then keys the hash of
    // `text`.
    return Digest::hex (text, Digest::hex (purpose, key));
}

} // namespace kalmora::server
