// A creation as PNG (several sizes) and as SVG. Run in Release.
#include "render/TriRenderer.h"
#include "tri/core/QuickTriangulation.h"
#include "tri/core/TriDataWriter.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
    // 49 vertices as the editor places them, triangulated as the editor does, random colours.
    std::string editorLikeCreation()
    {
        // The fixed seed gives each run the same picture, so timings can be compared.
        std::mt19937 rng (1);
        // The four corners lie 8 units inside a 640 by 480 canvas and the random points stay
        // within them. The loop below adds 45 points to these 4.
        Triangulation::Vertices v { { 8, 8 }, { 8, 472 }, { 632, 8 }, { 632, 472 } };
        std::uniform_int_distribution<int> x (8, 631), y (8, 471), channel (0, 255);

        while (v.size() < 49)
            v.push_back ({ x (rng), y (rng) });

        QuickTriangulation triangulation;
        triangulation.run (v);
        const auto& triangles = triangulation.getTriangles();
        std::vector<TriDataWriter::Rgb> colours;

        // One colour is drawn for each triangle, as the writer gets the two lists side by side.
        // The channel range of 0 to 255 fits the byte casts.
        for (std::size_t i = 0; i < triangles.size(); ++i)
            colours.push_back ({ (std::uint8_t) channel (rng), (std::uint8_t) channel (rng), (std::uint8_t) channel (rng) });

        return TriDataWriter::write (triangles, colours, 640, 480);
    }
}

//==============================================================================
static void BM_Png (benchmark::State& state)
{
    const auto data = editorLikeCreation();
    // Keeps the canvas's 4:3 shape: a width of 160 gives a height of 120, and 1280 gives 960.
    const auto w = (int) state.range (0), h = w * 3 / 4;
    std::size_t bytes = 0;

    for (auto _ : state)
    {
        const auto png = TriRenderer::png (data, w, h);
        bytes = png.bytes.size();
        benchmark::DoNotOptimize (png.bytes.data());
    }

    // Reports the size of the last image beside the timing, so a change in speed can be set
    // against a change in output size.
    state.counters["pngBytes"] = (double) bytes;
}
BENCHMARK (BM_Png)->Arg (160)->Arg (640)->Arg (1280)->Unit (benchmark::kMillisecond);

static void BM_Svg (benchmark::State& state)
{
    const auto data = editorLikeCreation();
    std::size_t bytes = 0;

    for (auto _ : state)
    {
        const auto svg = TriRenderer::svg (data);
        bytes = svg.bytes.size();
        benchmark::DoNotOptimize (svg.bytes.data());
    }

    state.counters["svgBytes"] = (double) bytes;
}
BENCHMARK (BM_Svg)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
