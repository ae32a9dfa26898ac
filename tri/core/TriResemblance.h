#pragma once

#include "tri/core/QuickTriangulation.h"
#include "tri/core/RgbPicture.h"
#include "tri/core/TriDataWriter.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

/** How much a Tri differs from the picture it was made from: the sum of absolute channel
    differences between the picture and the Tri drawn without antialiasing (each pixel takes
    the colour of the one triangle holding its centre, pixels outside every triangle are black).
    Triangle colours come from the colour source at the centroid, as the editor samples them.
    A triangle's share is cached, so layouts that differ by one vertex cost only the triangles
    that changed.
*/
class TriResemblance
{
public:
    /** Both pictures of the editor's size; the colour source is the editor's blurred copy. */
    TriResemblance (RgbPicture picture, RgbPicture colourSource);

    /** The error of the Tri these vertices make, or invalidLayout when its triangles do not
        tile the vertices' bounding rectangle exactly (gaps or overlaps, from vertices on one line).
    */
    std::int64_t errorOf (const Triangulation::Vertices& vertices);

    /** The same error for triangles already found. */
    std::int64_t errorOf (const std::vector<Triangle>& triangles);

    /** An error as the mean absolute difference per pixel and channel, 0 to 255. */
    double toMean (std::int64_t error) const noexcept;

    /** The colour the editor gives a triangle: the colour source at its centroid, black outside. */
    TriDataWriter::Rgb colourOf (const Triangle& t) const noexcept;

    const RgbPicture& getPicture() const noexcept   { return picture; }

    static constexpr std::int64_t invalidLayout = INT64_MAX;

private:
    //==============================================================================
    /** The triangle's own pixels: their error in its colour minus their error in black. */
    std::int64_t shareOf (const Triangle& t);
    std::int64_t computeShare (const Triangle& t) const;

    RgbPicture picture, colourSource;
    std::vector<std::int64_t> blackRowSums;   // per row, prefix sums of the channel totals
    std::int64_t blackError = 0;
    QuickTriangulation triangulation;
    std::unordered_map<std::uint64_t, std::int64_t> shares;
};
