/*
 * Holds two points as a directed segment and converts both to another number type, so integer
 * editor lines can feed float geometry tests.
 */
#pragma once

#include "tri/core/TriPoint.h"

/** A segment between two points; direction counts when two lines are compared. */
template <typename ValueType>
struct TriLine
{
    TriPoint<ValueType> start, end;

    constexpr bool operator== (const TriLine& other) const noexcept   { return start == other.start && end == other.end; }
    constexpr bool operator!= (const TriLine& other) const noexcept   { return ! operator== (other); }

    template <typename OtherType>
    constexpr TriLine<OtherType> cast() const noexcept
    {
        /* Each coordinate is cast by itself; going to int drops the fraction. */
        return { { static_cast<OtherType> (start.x), static_cast<OtherType> (start.y) },
                 { static_cast<OtherType> (end.x),   static_cast<OtherType> (end.y) } };
    }
};
