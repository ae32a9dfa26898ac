#include "net/ImageDownloader.h"
#include "net/HttpClient.h"
#include "net/PictureImageData.h"

const char* const ImageDownloader::successText = "Succes";
const char* const ImageDownloader::notAPictureText = "Sorry, couldn't load URL as an Image, please try another one.";
const char* const ImageDownloader::failurePrefix = "Failed to connect, status code = ";

//==============================================================================
ImageDownloader::ImageDownloader() : ImageDownloader (Limits {}) {}

ImageDownloader::ImageDownloader (Limits limitsToUse)
    : RequestWorker ("ImageDownloader"), limits (limitsToUse)
{
}

ImageDownloader::~ImageDownloader()
{
    stopAndDropQueue();
}

void ImageDownloader::downloadImage (juce::URL url, ImageCallback imageCallback, StatusCallback statusCallback)
{
    enqueue ({ std::move (url), std::move (imageCallback), std::move (statusCallback) });
}

void ImageDownloader::serve (const ImageRequest& request)
{
    bool abortedForShutdown = false;

    HttpClient::Options options;
    options.connectTimeoutMs = limits.connectTimeoutMs;
    options.maxRedirects = limits.maxRedirects;
    options.totalTimeoutMs = limits.totalTimeoutMs;
    options.maxBytes = limits.maxBytes;
    options.shouldAbort = [this, &abortedForShutdown]
    {
        abortedForShutdown = shutdownDeadlinePassed();
        return abortedForShutdown;
    };

    // GET: the URL's parameters go into the query part.
    auto response = HttpClient::perform (request.url.toString (true).toStdString(), options);

    // The owner's destructor has begun: its callbacks may point at a dead object.
    if (abortedForShutdown || threadShouldExit())
        return;

    auto statusCallback = request.statusCallback;

    // Once the answer's head has come there is a stream to decode, even if its body broke
    // off (time cap, stall, reset): what arrived is decoded and normally refused as no picture.
    // Only an exchange that never got that far is a failure to connect.
    if (response.headReceived || response.received)
    {
        juce::Image image;

        if (! response.tooLarge)
        {
            // Decoding stays on this thread; only the finished picture crosses over.
            auto result = PictureDecoder().decode (reinterpret_cast<const std::uint8_t*> (response.body.data()),
                                                   response.body.size());
            std::string().swap (response.body);   // its room too, before the pixels need theirs

            if (result.ok())
                image = toImage (std::move (result.picture));
        }

        if (image.isValid())
        {
            juce::MessageManager::callAsync ([callback = request.imageCallback, image] { callback (image); });
            juce::MessageManager::callAsync ([statusCallback] { statusCallback (successText); });
        }
        else
        {
            juce::MessageManager::callAsync ([statusCallback] { statusCallback (notAPictureText); });
        }
    }
    else
    {
        juce::MessageManager::callAsync ([statusCallback, code = (int) response.statusCode]
                                         { statusCallback (failurePrefix + juce::String (code)); });
    }
}

//==============================================================================
juce::Image ImageDownloader::toImage (PictureDecoder::Picture&& picture)
{
    if (picture.width <= 0 || picture.height <= 0
        || picture.rgba.size() != (std::size_t) picture.width * (std::size_t) picture.height * 4)
        return {};

    // The editor's colour source keeps the format: an ARGB copy of an opaque picture would
    // lose alpha where the blur runs off the border and come back brighter and translucent.
    return juce::Image (new PictureImageData (std::move (picture)));
}

juce::Image ImageDownloader::toImage (const PictureDecoder::Picture& picture)
{
    return toImage (PictureDecoder::Picture (picture));
}
