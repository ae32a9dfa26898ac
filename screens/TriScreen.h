#pragma once

#include <JuceHeader.h>

#include "net/DatabaseCommunication.h"
#include "net/ImageDownloader.h"
#include "tri/ShapeShifter.h"

class MainContentComponent;

//==============================================================================
/** The creation screen: a subject from the server, a picture from the web, the editor, the upload. */
class TriScreen : public juce::Component,
                  public juce::Button::Listener
{
public:
    explicit TriScreen (MainContentComponent* mainContent);
    ~TriScreen() override;

    /** Asks the server for a new subject; the host calls this before showing the screen. */
    void getSubject();

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;

    /** The image search address for a subject, the subject escaped as one query value. */
    static juce::String makeSearchAddress (const juce::String& searchPageAddress, const juce::String& subject);

private:
    void searchForPicture();
    void downloadPicture();
    void togglePreview();
    juce::String previewCaption() const;
    void uploadTri();

    void onSubjectAnswer (const juce::String& answer);
    void onPicture (const juce::Image& picture);
    void onDownloadStatus (const juce::String& status);
    void onUploadAnswer (const juce::String& answer);

    static void setLabel (juce::Label& label, juce::Colour colour, const juce::String& text);

    juce::String subject;
    juce::uint32 subjectId = 0;
    MainContentComponent* mainContent;
    juce::Image backgroundImage;
    ShapeShifter shapeShifter;
    ImageDownloader imageDownloader;
    DatabaseCommunication databaseCommunication;
    juce::Label subjectLabel;
    juce::TextButton searchButton;
    juce::TextButton downloadButton;
    juce::TextEditor urlEditor;
    juce::Label statusLabel;
    juce::TextButton uploadButton;
    juce::TextButton previewButton;
    juce::TextButton backButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriScreen)
};
