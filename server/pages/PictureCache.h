#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kalmora::server
{

/** Rendered pictures kept in memory up to a number of bytes, the least recently used going first.
    A creation's data never changes, so a picture of it never goes stale. */
class PictureCache
{
public:
    explicit PictureCache (std::size_t maxBytes);

    /** The picture under the key, or nothing. */
    std::shared_ptr<const std::string> find (const std::string& key);
    void add (const std::string& key, std::shared_ptr<const std::string> picture);

private:
    using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;

    const std::size_t maxBytes;
    mutable std::mutex lock;
    std::list<Entry> recent;   // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byKey;
    std::size_t held = 0;
};

} // namespace kalmora::server
