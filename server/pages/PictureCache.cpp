/*
 * Keeps pictures up to a byte limit and drops the longest unused first, with a list in order of
 * use and a map into it changed together under one lock.
 */
#include "server/pages/PictureCache.h"

namespace kalmora::server
{

PictureCache::PictureCache (std::size_t limit) : maxBytes (limit)
{
}

std::shared_ptr<const std::string> PictureCache::find (const std::string& key)
{
    std::lock_guard<std::mutex> guard (lock);
    const auto found = byKey.find (key);
    if (found == byKey.end())
        return nullptr;
    // splice moves the node itself, so the iterator in the map stays valid.
    recent.splice (recent.begin(), recent, found->second);
    return found->second->second;
}

void PictureCache::add (const std::string& key, std::shared_ptr<const std::string> picture)
{
    const auto size = picture->size() + key.size();
    if (size > maxBytes)
        return;
    std::lock_guard<std::mutex> guard (lock);
    if (byKey.count (key) != 0)
        return;
    recent.emplace_front (key, std::move (picture));
    byKey[key] = recent.begin();
    held += size;
    // The new entry alone fits the limit, so the loop ends before reaching it.
    while (held > maxBytes)
    {
        auto& oldest = recent.back();
        held -= oldest.second->size() + oldest.first.size();
        byKey.erase (oldest.first);
        recent.pop_back();
    }
}

} // namespace kalmora::server
