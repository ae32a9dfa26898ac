#include "SubjectsFile.h"

#include "TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace kalmora::server
{

SubjectsFile::SubjectsFile (const std::vector<std::string>& words)
{
    static std::atomic<int> counter { 0 };
    path = testing::TempDir() + "kalmora-subjects-" + std::to_string (::getpid()) + "-" + std::to_string (++counter) + ".txt";
    std::ofstream out (path);
    for (const auto& w : words)
        out << w << "\n";
}

SubjectsFile::~SubjectsFile()
{
    std::remove (path.c_str());
}

Settings SubjectsFile::settings() const
{
    auto s = TestServer::defaults();
    s.subjectsFile = path;
    return s;
}

} // namespace kalmora::server
