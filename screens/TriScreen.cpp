/*
 * Lets the player make a creation for a given subject and upload it. getSubject() fetches the
 * subject, whose text feeds the picture search and whose number goes with the upload. A picture
 * downloaded from a typed address is handed to shapeShifter, and uploadTri() sends the Tri data
 * that shapeShifter returns. Replies and downloads come back through GuardedCallback to the on...
 * methods. The preview mode is held by shapeShifter alone, and the button's caption follows it
 * through onModeChanged.
 */
#include "screens/TriScreen.h"
#include "screens/GuardedCallback.h"
#include "app/MainContentComponent.h"
#include "app/Settings.h"
#include "net/BrowserLauncher.h"
#include "net/ServerAddress.h"
#include "net/ServerAnswer.h"
#include "BinaryData.h"
#include "WidgetLayout.h"

//==============================================================================
TriScreen::TriScreen (MainContentComponent* mainContentToUse)
    : mainContent (mainContentToUse),
      backgroundImage (juce::ImageCache::getFromMemory (BinaryData::bgtri_jpg, BinaryData::bgtri_jpgSize))
{
    addAndMakeVisible (shapeShifter);

    addAndMakeVisible (subjectLabel);
    subjectLabel.setText (subject, juce::dontSendNotification);

    // The table holds pointers, so the loop sets up the member buttons themselves.
    // previewCaption() may be called here because shapeShifter, being a member, is already
    // constructed.
    const std::pair<juce::TextButton*, juce::String> buttons[] = {
        { &searchButton, "Search on Google Images" },
        { &uploadButton, "Upload Tri" },
        { &previewButton, previewCaption() },
        { &backButton, "Go Back" },
    };

    for (auto& [button, caption] : buttons)
    {
        addAndMakeVisible (*button);
        button->setButtonText (caption);
        button->addListener (this);
    }

    addAndMakeVisible (urlEditor);
    // The editor has no listener; its text is read when the download button is clicked.
    urlEditor.setText ("URL to Image");

    addAndMakeVisible (downloadButton);
    downloadButton.setButtonText ("Download Image");
    downloadButton.addListener (this);

    addAndMakeVisible (statusLabel);
    statusLabel.setText ("", juce::dontSendNotification);

    // The space bar in the editor switches the mode too; the caption must follow either way.
    shapeShifter.onModeChanged = [this] { previewButton.setButtonText (previewCaption()); };
}

TriScreen::~TriScreen() = default;

//==============================================================================
void TriScreen::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);
}

void TriScreen::resized()
{
    using Layout = WidgetLayout::TriScreen;
    shapeShifter.setBounds (Layout::shapeShifter);
    previewButton.setBounds (Layout::previewButton);
    subjectLabel.setBounds (Layout::subjectLabel);
    searchButton.setBounds (Layout::searchButton);
    urlEditor.setBounds (Layout::urlEditor);
    downloadButton.setBounds (Layout::downloadButton);
    statusLabel.setBounds (Layout::statusLabel);
    uploadButton.setBounds (Layout::uploadButton);
    backButton.setBounds (Layout::backButton);
}

void TriScreen::setLabel (juce::Label& label, juce::Colour colour, const juce::String& text)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setText (text, juce::dontSendNotification);
}

//==============================================================================
void TriScreen::getSubject()
{
    setLabel (subjectLabel, juce::Colours::orange, "Loading new Subject");

    databaseCommunication.sendRequest (serverBaseUrl.getChildURL ("GetSubject.php"),
                                       GuardedCallback::to (this, &TriScreen::onSubjectAnswer));
}

void TriScreen::onSubjectAnswer (const juce::String& answer)
{
    if (ServerAnswer::isSuccess (answer))
    {
        // This reply is split at commas, not at line breaks. With 42 and "house" in parts 1 and 2,
        // subjectId becomes 42 and the label shows "house".
        const auto fields = ServerAnswer::split (answer, ',');
        subjectId = ServerAnswer::readUnsigned32 (ServerAnswer::part (fields, 1));
        subject = ServerAnswer::part (fields, 2);
        setLabel (subjectLabel, juce::Colours::black, subject);
    }
    else
    {
        // The previous subject stays in force, so a later upload still names it.
        setLabel (subjectLabel, juce::Colours::red, answer);
    }

    // Runs after a failure too: the editor is given a null image for the old picture even when the
    // old subject stays in force.
    shapeShifter.setImage (juce::Image());
}

//==============================================================================
void TriScreen::buttonClicked (juce::Button* button)
{
    if (button == &searchButton)
        searchForPicture();
    else if (button == &downloadButton)
        downloadPicture();
    else if (button == &previewButton)
        togglePreview();
    else if (button == &uploadButton)
        uploadTri();
    else if (button == &backButton)
        mainContent->showUserScreen();
}

// The page address is joined as it stands, so it must bring its own closing slash. For the subject
// "cat&dog" the part added is "search?q=cat%26dog&source=lnms&tbm=isch".
juce::String TriScreen::makeSearchAddress (const juce::String& searchPageAddress, const juce::String& subject)
{
    // Escaped as one value: "&", "#", "+" or a space in a subject must not change the query.
    return searchPageAddress + "search?q=" + juce::URL::addEscapeChars (subject, true)
         + "&source=lnms&tbm=isch";
}

void TriScreen::searchForPicture()
{
    // Opening the browser may fail; the player is told nothing.
    BrowserLauncher::open (makeSearchAddress (Settings::getInstance().searchPageAddress, subject));
}

void TriScreen::downloadPicture()
{
    const auto address = urlEditor.getText();

    // This judges only the form of the text, not whether the site exists. The prompt "URL to
    // Image" fails because it has spaces and no protocol, so clicking without typing an address
    // starts no download.
    if (! juce::URL::isProbablyAWebsiteURL (address))
    {
        setLabel (statusLabel, juce::Colours::red, "Please use a valid web address");
        return;
    }

    setLabel (statusLabel, juce::Colours::orange, "Downloading...");

    // The picture and the status text have separate callbacks: onPicture() fills the editor and
    // onDownloadStatus() replaces the waiting text.
    imageDownloader.downloadImage (juce::URL (address),
                                   GuardedCallback::to (this, &TriScreen::onPicture),
                                   GuardedCallback::to (this, &TriScreen::onDownloadStatus));
}

void TriScreen::onPicture (const juce::Image& picture)
{
    shapeShifter.setImage (picture);
}

void TriScreen::onDownloadStatus (const juce::String& status)
{
    // Success is recognised by comparing with the downloader's own constant, so rewording the text
    // there keeps the green; any status that differs from it turns red.
    setLabel (statusLabel, status == ImageDownloader::successText ? juce::Colours::green : juce::Colours::red, status);
}

// Passes the editor a space key press, so the button and the keyboard switch the mode by the same
// path and no second copy of the mode is kept here.
void TriScreen::togglePreview()
{
    // The editor reports the switch, which sets the caption.
    shapeShifter.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys(), 0));
}

juce::String TriScreen::previewCaption() const
{
    // Names the mode the button switches to.
    return shapeShifter.isPreviewMode() ? "Edit" : "Preview";
}

//==============================================================================
void TriScreen::uploadTri()
{
    // "answer" carries the number of the subject, not its text, and it is 0 until a subject has
    // been received. The Tri data is read at this moment, so later edits are not part of this
    // upload.
    auto url = serverBaseUrl.getChildURL ("UploadTri.php")
                   .withParameter ("username", mainContent->getUsername())
                   .withParameter ("answer", juce::String (subjectId))
                   .withParameter ("data", shapeShifter.getTriData());

    setLabel (statusLabel, juce::Colours::orange, "Uploading your Creation..");

    databaseCommunication.sendRequest (url, GuardedCallback::to (this, &TriScreen::onUploadAnswer));
}

void TriScreen::onUploadAnswer (const juce::String& answer)
{
    if (ServerAnswer::isSuccess (answer))
    {
        // statusLabel and mainContent are still used after this call, so showUserScreen() must not
        // delete this screen.
        mainContent->showUserScreen();
        // Takes away "Uploading your Creation..", which would otherwise still stand there if this
        // screen were shown again.
        statusLabel.setText ("", juce::dontSendNotification);
        mainContent->showThanksScreen();
    }
    else
    {
        // The player stays on this screen and the editor is left untouched, so the same creation
        // can be uploaded again.
        setLabel (statusLabel, juce::Colours::red, answer);
    }
}
