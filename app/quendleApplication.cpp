/*
 * Ties the main window's lifetime to JUCE's application callbacks. initialise() builds the window,
 * closing it asks the application to quit, and shutdown() destroys the window and with it the
 * screens it owns.
 */
#include "app/quendleApplication.h"
#include "app/MainContentComponent.h"
#include "app/ProgramInfo.h"
#include "tri/ShapeShifter.h"

//==============================================================================
quendleApplication::~quendleApplication()
{
    mainWindow = nullptr;
}

const juce::String quendleApplication::getApplicationName()    { return ProgramInfo::name; }
const juce::String quendleApplication::getApplicationVersion() { return ProgramInfo::version; }
bool quendleApplication::moreThanOneInstanceAllowed()          { return true; }

void quendleApplication::initialise (const juce::String&)
{
    // Runs before the window exists, so the tuning precedes the building of every screen.
    ShapeShifter::tuneAllocator();
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void quendleApplication::shutdown()
{
    // Destroys the window while JUCE is still running, which its components need. The destructor's
    // own reset then finds nothing left to delete.
    mainWindow = nullptr;
}

void quendleApplication::anotherInstanceStarted (const juce::String&)
{
}

void quendleApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
quendleApplication::MainWindow::MainWindow (juce::String name)
    : DocumentWindow (name,
                      juce::Colours::lightgrey,
                      DocumentWindow::allButtons,
                      true)
{
    setUsingNativeTitleBar (true);
    // The window takes ownership of the content and, through the second argument, resizes itself
    // to fit it. The centring below relies on that size.
    setContentOwned (new MainContentComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

quendleApplication::MainWindow::~MainWindow() = default;

void quendleApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
