#include "server/storage/HandOutBook.h"

#include <gtest/gtest.h>

namespace kalmora::server
{

TEST (HandOutBook, KeepsEachNetworksLatestPlacesUntilWrittenAndAsksToBeWrittenWhenFull)
{
    HandOutBook book (3, 5);
    EXPECT_FALSE (book.note ("10.0.0.1", 7, 100));
    EXPECT_FALSE (book.note ("10.0.0.1", 8, 101));
    // Handed out again: the newer time counts, and it takes no second place.
    EXPECT_FALSE (book.note ("10.0.0.1", 7, 102));
    EXPECT_EQ (book.handedAt ("10.0.0.1", 7), 102);
    EXPECT_EQ (book.size(), 2u);
    // A fourth creation to a network of three places pushes out its oldest (8), as the table does.
    EXPECT_FALSE (book.note ("10.0.0.1", 9, 103));
    EXPECT_FALSE (book.note ("10.0.0.1", 10, 104));
    EXPECT_EQ (book.handedAt ("10.0.0.1", 8), std::nullopt);
    EXPECT_EQ (book.size(), 3u);
    // Other networks know nothing of it.
    EXPECT_EQ (book.handedAt ("10.0.0.2", 7), std::nullopt);
    EXPECT_FALSE (book.note ("10.0.0.2", 7, 105));
    EXPECT_TRUE (book.note ("10.0.0.3", 7, 106));

    // Taken for writing, still found until written; a pick meanwhile is newer and wins.
    const auto batch = book.take();
    ASSERT_EQ (batch.size(), 5u);
    EXPECT_EQ (batch[0].network, "10.0.0.1");
    EXPECT_EQ (batch[0].creationId, 7);
    EXPECT_EQ (batch[2].creationId, 10);
    EXPECT_FALSE (book.note ("10.0.0.2", 7, 110));
    EXPECT_EQ (book.handedAt ("10.0.0.2", 7), 110);
    EXPECT_EQ (book.handedAt ("10.0.0.1", 9), 103);
    book.written();
    EXPECT_EQ (book.handedAt ("10.0.0.1", 9), std::nullopt);
    EXPECT_EQ (book.handedAt ("10.0.0.2", 7), 110);
    EXPECT_EQ (book.size(), 1u);
}

} // namespace kalmora::server
