#pragma once

#include "tri/core/TriPoint.h"

/** One triangle of the editor: three vertices in editor pixels, in the order they were found. */
struct Triangle
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;

    TriPoint<int> getVertex (int index) const noexcept
    {
        return index == 0 ? TriPoint<int> { x0, y0 } : index == 1 ? TriPoint<int> { x1, y1 } : TriPoint<int> { x2, y2 };
    }

    bool operator== (const Triangle& o) const noexcept
    {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
    }

    bool operator!= (const Triangle& o) const noexcept   { return ! operator== (o); }
};
