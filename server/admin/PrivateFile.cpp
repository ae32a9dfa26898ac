/*
 * Creates a file under a temporary name and gives it its final one by a hard link. The constructor
 * opens the descriptor, stream() wraps it at the first call, and keep() flushes, syncs and links
 * in that order. The destructor closes whichever of the two is in charge and removes the temporary
 * name unless keep() got as far as linking.
 */
#include "server/admin/PrivateFile.h"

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
    std::string folderOf (const std::string& path)
    {
        // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
    }

    [[noreturn]] void failWith (const std::string& what)
    {
        throw std::runtime_error (what + ": " + std::strerror (errno));
    }
}

//==============================================================================
PrivateFile::PrivateFile (const std::string& p) : path (p)
{
    // lstat() does not follow links, so even a symbolic link to nothing counts as taken.
    struct stat st {};
    if (::lstat (path.c_str(), &st) == 0)
        throw std::runtime_error (path + " exists already; choose a new name (nothing is overwritten)");
    temporary = path + ".partial-XXXXXX";
    // mkstemp makes the file 0600 whatever the umask.
    fd = ::mkstemp (temporary.data());
    if (fd < 0)
        failWith ("cannot create a file beside " + path);
}

PrivateFile::~PrivateFile()
{
    // fclose() closes the descriptor that fdopen() took over as well; closing fd too would close
    // that number twice.
    if (file != nullptr)
        std::fclose (file);
    else if (fd >= 0)
        ::close (fd);
    if (! kept)
        ::unlink (temporary.c_str());
}

std::FILE* PrivateFile::stream()
{
    if (file == nullptr)
    {
        file = ::fdopen (fd, "wb");
        if (file == nullptr)
            failWith ("cannot write " + temporary);
        static constexpr size_t bufferBytes = 1 << 20;
        std::setvbuf (file, nullptr, _IOFBF, bufferBytes);
    }
    return file;
}

void PrivateFile::keep()
{
    if (file != nullptr && (std::fflush (file) != 0 || std::ferror (file) != 0))
        failWith ("cannot write " + path);
    // The flush only hands the bytes to the kernel. Syncing before the link keeps a crash from
    // leaving the final name on incomplete data.
    if (::fsync (fd) != 0)
        failWith ("cannot write " + path);
    // link() refuses an existing name, where rename() would replace it.
    if (::link (temporary.c_str(), path.c_str()) != 0)
    {
        if (errno == EEXIST)
            throw std::runtime_error (path + " appeared meanwhile; the copy was not kept");
        failWith ("cannot name the file " + path);
    }
    kept = true;
    ::unlink (temporary.c_str());
    // The new name is on disk once its folder is.
    const int folder = ::open (folderOf (path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
}

} // namespace kalmora::server
