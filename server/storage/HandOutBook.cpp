/*
 * Keeps recent hand-outs in memory in two maps under one lock: note() fills `pending`, and take()
 * moves it whole to `writing` and returns a flat copy. The caller can then write without holding
 * the lock, while handedAt() still finds that batch until written() clears it.
 */
#include "server/storage/HandOutBook.h"

#include <algorithm>
#include <utility>

namespace kalmora::server
{

HandOutBook::HandOutBook (std::size_t places, std::size_t most) : perNetwork (places), capacity (most)
{
}

bool HandOutBook::note (const std::string& network, std::int64_t creationId, std::int64_t at)
{
    std::lock_guard<std::mutex> guard (lock);
    auto& handOuts = pending[network];
    // The creation's own entry moves to the end, like the table's place being taken again.
    const auto same = std::find_if (handOuts.begin(), handOuts.end(), [&] (const auto& h) { return h.first == creationId; });
    // With three places holding A, B, C, noting B again gives A, C, B, and noting D then gives C,
    // B, D. Both replace an entry, so pendingCount grows only in the last branch.
    if (same != handOuts.end())
        handOuts.erase (same);
    else if (handOuts.size() >= perNetwork)
        handOuts.erase (handOuts.begin());
    else
        ++pendingCount;
    handOuts.emplace_back (creationId, at);
    return pendingCount >= capacity;
}

std::optional<std::int64_t> HandOutBook::handedAt (const std::string& network, std::int64_t creationId) const
{
    std::lock_guard<std::mutex> guard (lock);
    // What is pending is newer than what is being written.
    for (const auto* book : { &pending, &writing })
        if (const auto found = book->find (network); found != book->end())
            for (auto h = found->second.rbegin(); h != found->second.rend(); ++h)
                if (h->first == creationId)
                    return h->second;
    return std::nullopt;
}

std::vector<HandOutBook::HandOut> HandOutBook::take()
{
    std::lock_guard<std::mutex> guard (lock);
    writing = std::move (pending);
    writingCount = std::exchange (pendingCount, 0);
    // A moved-from map has no guaranteed content, so it is cleared before new hand-outs are noted
    // in it.
    pending.clear();
    std::vector<HandOut> result;
    result.reserve (writingCount);
    for (const auto& [network, handOuts] : writing)
        for (const auto& [creationId, at] : handOuts)
            result.push_back ({ network, creationId, at });
    return result;
}

void HandOutBook::written()
{
    std::lock_guard<std::mutex> guard (lock);
    writing.clear();
    writingCount = 0;
}

std::size_t HandOutBook::size() const
{
    std::lock_guard<std::mutex> guard (lock);
    // Includes the batch being written, unlike the capacity test in note(), which counts pending
    // ones alone.
    return pendingCount + writingCount;
}

} // namespace kalmora::server
