#pragma once

/** A point of the triangulation, in editor pixels (int) or as the crossing test sees it (float). */
template <typename ValueType>
struct TriPoint
{
    ValueType x {}, y {};

    constexpr bool operator== (TriPoint other) const noexcept   { return x == other.x && y == other.y; }
    constexpr bool operator!= (TriPoint other) const noexcept   { return ! operator== (other); }
};
