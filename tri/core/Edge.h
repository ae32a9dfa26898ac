#pragma once

#include "tri/core/TriLine.h"

/** A candidate or kept edge: its truncated length and the line from the lower-index vertex to the higher. */
struct Edge
{
    int length = 0;
    TriLine<int> line;

    // Two edges are the same when their lines are; the length follows from the line.
    bool operator== (const Edge& other) const noexcept   { return line == other.line; }
    bool operator!= (const Edge& other) const noexcept   { return ! operator== (other); }
};
