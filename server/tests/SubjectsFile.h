#pragma once

#include "server/settings/Settings.h"

#include <string>
#include <vector>

namespace kalmora::server
{

/** A subject list of the given words (numbered 1, 2, ... on a fresh database), removed afterwards. */
class SubjectsFile
{
public:
    explicit SubjectsFile (const std::vector<std::string>& words);
    ~SubjectsFile();

    SubjectsFile (const SubjectsFile&) = delete;
    SubjectsFile& operator= (const SubjectsFile&) = delete;

    /** The test server's defaults with this subject list. */
    Settings settings() const;

    std::string path;
};

} // namespace kalmora::server
