#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kalmora::server
{

/** The hand-outs this process made and has not written yet: a pick notes one without a write, they are written
    together a few times a second, and the guess that follows finds its own here meanwhile. */
class HandOutBook
{
public:
    struct HandOut
    {
        std::string network;
        std::int64_t creationId = 0;
        std::int64_t at = 0;
    };

    /** `perNetwork`: the places a network has in the table, so no more of its hand-outs are worth keeping;
        `capacity`: the hand-outs held before the picker that finds the book full writes them itself. */
    HandOutBook (std::size_t perNetwork, std::size_t capacity);

    /** Notes that the creation was handed to the network at `at`, in place of that network's oldest once it holds
        perNetwork. True when the book holds capacity or more: write it now. */
    bool note (const std::string& network, std::int64_t creationId, std::int64_t at);

    /** When the creation was last handed to the network by a hand-out not yet written. */
    std::optional<std::int64_t> handedAt (const std::string& network, std::int64_t creationId) const;

    /** The hand-outs to write, oldest first within a network; they are still found until written() is called,
        which must come before the next take(). */
    std::vector<HandOut> take();
    /** The hand-outs take() gave are in the table, or lost: forget them. */
    void written();

    std::size_t size() const;

private:
    using Network = std::vector<std::pair<std::int64_t, std::int64_t>>;

    const std::size_t perNetwork, capacity;
    mutable std::mutex lock;
    std::map<std::string, Network> pending, writing;
    std::size_t pendingCount = 0, writingCount = 0;
};

} // namespace kalmora::server
