// Triangulation, editor painting, drag frames and picture fitting. Run in Release.
#include "tests/tri-from-picture/TestPictures.h"
#include "tri/AutoPlacement.h"
#include "tri/ShapeShifter.h"
#include "tri/core/QuickTriangulation.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace
{
    Triangulation::Vertices randomVertices (std::mt19937& rng)
    {
        Triangulation::Vertices v { { 8, 8 }, { 8, 472 }, { 632, 8 }, { 632, 472 } };
        std::uniform_int_distribution<int> x (8, 631), y (8, 471);
        while (v.size() < 49)
            v.push_back ({ x (rng), y (rng) });
        return v;
    }

    juce::Image gradientPicture (int w, int h)
    {
        juce::Image image (juce::Image::RGB, w, h, false);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::blue, (float) w, (float) h, true));
        g.fillAll();
        return image;
    }

    // Colours as the editor samples them, so both variants pay for the same sampling.
    template <typename Source>
    int sampleColours (const std::vector<Triangle>& triangles, const Source& source)
    {
        int sum = 0;
        for (const auto& t : triangles)
        {
            const auto c = Triangulation::getCentroid (t);
            sum += (int) source.getPixelAt (c.x, c.y).getRed();
        }
        return sum;
    }
}

//==============================================================================
static void BM_TriangulationReference (benchmark::State& state)
{
    std::mt19937 rng (1);
    const auto picture = gradientPicture (640, 480);
    std::vector<Triangulation::Vertices> sets;
    for (int i = 0; i < 64; ++i)
        sets.push_back (randomVertices (rng));

    size_t i = 0;
    for (auto _ : state)
    {
        const auto& v = sets[i++ % sets.size()];
        const auto edges = Triangulation::findEdges (v);
        const auto triangles = Triangulation::findTriangles (edges, v);
        benchmark::DoNotOptimize (sampleColours (triangles, picture));
    }
}
BENCHMARK (BM_TriangulationReference)->Unit (benchmark::kMicrosecond);

static void BM_TriangulationQuick (benchmark::State& state)
{
    std::mt19937 rng (1);
    const auto picture = gradientPicture (640, 480);
    std::vector<Triangulation::Vertices> sets;
    for (int i = 0; i < 64; ++i)
        sets.push_back (randomVertices (rng));

    QuickTriangulation quick;
    size_t i = 0;
    for (auto _ : state)
    {
        quick.run (sets[i++ % sets.size()]);
        benchmark::DoNotOptimize (sampleColours (quick.getTriangles(), picture));
    }
}
BENCHMARK (BM_TriangulationQuick)->Unit (benchmark::kMicrosecond);

//==============================================================================
namespace
{
    // Paints at a display scale as a window does: the device image is that many times larger and
    // the context scales everything the components draw (JUCE's global or display scale).
    struct ScaledTarget
    {
        explicit ScaledTarget (int displayScale)
            : scale (displayScale), image (juce::Image::ARGB, 640 * displayScale, 480 * displayScale, true) {}

        void paint (ShapeShifter& editor, juce::Rectangle<int> area)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            g.reduceClipRegion (area);
            editor.paintEntireComponent (g, false);
        }

        int scale;
        juce::Image image;
    };
}

// range(0) is the display scale.
static void paintFull (benchmark::State& state, bool preview)
{
    ShapeShifter editor;
    editor.setBounds (0, 0, 640, 480);
    editor.setImage (gradientPicture (640, 480));
    if (preview)
        editor.keyPressed (juce::KeyPress (32));

    ScaledTarget target ((int) state.range (0));
    std::mt19937 rng (3);

    for (auto _ : state)
    {
        // A different vertex each frame, so nothing cached helps.
        auto& node = editor.getNode (4 + (int) (rng() % 45));
        node.setTopLeftPosition ((int) (rng() % 624), (int) (rng() % 464));
        target.paint (editor, editor.getLocalBounds());
    }
}

static void BM_PaintEdit (benchmark::State& state)     { paintFull (state, false); }
static void BM_PaintPreview (benchmark::State& state)  { paintFull (state, true); }
BENCHMARK (BM_PaintEdit)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintPreview)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// One drag of 240 frames: a node moved a few pixels per frame, then what the frame costs
// the program: the geometry and painting the area the move asked to repaint. range(0) is the
// display scale.
static void BM_DragFrame (benchmark::State& state)
{
    ShapeShifter editor;
    editor.setBounds (0, 0, 640, 480);
    editor.setImage (gradientPicture (640, 480));
    ScaledTarget target ((int) state.range (0));
    target.paint (editor, editor.getLocalBounds());

    auto& node = editor.getNode (20);
    node.setTopLeftPosition (100, 100);
    int frameIndex = 0;

    for (auto _ : state)
    {
        const int step = frameIndex++ % 240;
        const auto before = node.getBounds();
        node.setTopLeftPosition (100 + (step < 120 ? step * 3 : (240 - step) * 3), 100 + (step % 60) * 2);
        editor.nodeMoved (before, node.getBounds());
        target.paint (editor, editor.getLastDirtyArea());
    }
}
BENCHMARK (BM_DragFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

static void BM_SetImage4000x3000 (benchmark::State& state)
{
    ShapeShifter editor;
    editor.setBounds (0, 0, 640, 480);
    const auto picture = gradientPicture (4000, 3000);

    for (auto _ : state)
        editor.setImage (picture);
}
BENCHMARK (BM_SetImage4000x3000)->Unit (benchmark::kMillisecond);

// Automatic placement of the 45 free nodes for one fitted picture (range(0) picks the test
// shape: 0 disc, 1 star, 2 house), from the editor's picture and colour source.
static void BM_NodePlacement (benchmark::State& state)
{
    int count = 0;
    const auto& shape = TestPictures::shapes (count)[state.range (0)];
    ShapeShifter editor;
    editor.setBounds (0, 0, 640, 480);
    editor.setImage (TestPictures::draw (shape));
    const auto picture = AutoPlacement::toRgb (editor.getPicture());
    const auto source = AutoPlacement::toRgb (editor.getColourSource());

    for (auto _ : state)
        benchmark::DoNotOptimize (NodePlacement::place (picture, source));

    state.SetLabel (shape.name);
}
BENCHMARK (BM_NodePlacement)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (5)
    ->ReportAggregatesOnly (true);

//==============================================================================
int main (int argc, char** argv)
{
    // The program tunes the allocator at start-up; KALMORA_BENCH_UNTUNED=1 measures without it.
    if (std::getenv ("KALMORA_BENCH_UNTUNED") == nullptr)
        ShapeShifter::tuneAllocator();

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
