/*
 * Checks the constant widget tables of the four screens without building a screen. For each table
 * it tests that the boxes are not empty, lie within the 1024 by 576 window and do not overlap one
 * another.
 */
#include "WidgetLayout.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (WidgetLayout, everyWidgetLiesInsideTheWindowClearOfTheOthersOnItsScreen)
{
    const juce::Rectangle<int> window (0, 0, 1024, 576);
    // The pointers share the type of StartScreen's table, so a screen whose `all` has another type
    // does not compile here.
    const std::pair<const char*, const decltype (WidgetLayout::StartScreen::all)*> screens[] = {
        { "StartScreen", &WidgetLayout::StartScreen::all }, { "UserScreen", &WidgetLayout::UserScreen::all },
        { "TriScreen", &WidgetLayout::TriScreen::all },     { "GuessScreen", &WidgetLayout::GuessScreen::all },
    };

    for (auto& [screen, widgets] : screens)
    {
        EXPECT_FALSE (widgets->empty()) << screen;

        for (size_t i = 0; i < widgets->size(); ++i)
        {
            const auto& [name, box] = (*widgets)[i];
            EXPECT_FALSE (box.isEmpty()) << screen << "." << name;
            EXPECT_TRUE (window.contains (box)) << screen << "." << name;

            // Starting at i + 1 compares each pair once: three widgets give 0-1, 0-2 and 1-2.
            // Boxes that merely share an edge do not intersect.
            for (size_t k = i + 1; k < widgets->size(); ++k)
                EXPECT_FALSE (box.intersects ((*widgets)[k].second)) << screen << "." << name << " and " << (*widgets)[k].first;
        }
    }

    // A creation is written relative to the editor, and drawn by the viewer, at 640 by 480.
    EXPECT_EQ (WidgetLayout::TriScreen::shapeShifter.getWidth(), 640);
    EXPECT_EQ (WidgetLayout::TriScreen::shapeShifter.getHeight(), 480);
    EXPECT_EQ (WidgetLayout::GuessScreen::guesser, WidgetLayout::TriScreen::shapeShifter);
}
