#include "net/BrowserLauncher.h"
#include "net/HttpClient.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

//==============================================================================
bool BrowserLauncher::open (const juce::URL& url)
{
    return open (url.toString (true));
}

bool BrowserLauncher::open (const juce::String& address)
{
    const auto text = address.toStdString();

    // Control characters have no place in an address and could confuse the opener.
    for (const char ch : text)
        if (const auto c = static_cast<unsigned char> (ch); c < 0x20 || c == 0x7f)
            return false;

    if (! HttpClient::isWebAddress (text) || text.find ("://") + 3 >= text.size())
        return false;

    std::string program = "xdg-open";
    char* argv[] = { program.data(), const_cast<char*> (text.c_str()), nullptr };

    pid_t pid = 0;

    if (posix_spawnp (&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;

    // Reap the opener when it ends so that no zombie is left behind.
    std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
    return true;
}
