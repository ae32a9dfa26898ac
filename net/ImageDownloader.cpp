#include "net/ImageDownloader.h"
#include "net/HttpClient.h"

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
            const auto result = PictureDecoder().decode (reinterpret_cast<const std::uint8_t*> (response.body.data()),
                                                         response.body.size());
            response.body = {};

            if (result.ok())
                image = toImage (result.picture);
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
juce::Image ImageDownloader::toImage (const PictureDecoder::Picture& picture)
{
    if (picture.width <= 0 || picture.height <= 0
        || picture.rgba.size() != (std::size_t) picture.width * (std::size_t) picture.height * 4)
        return {};

    // The editor's colour source keeps the format: an ARGB copy of an opaque picture would
    // lose alpha where the blur runs off the border and come back brighter and translucent.
    juce::Image image (picture.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, picture.width, picture.height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto* source = picture.rgba.data();

    for (int y = 0; y < picture.height; ++y)
    {
        auto* line = pixels.getLinePointer (y);

        for (int x = 0; x < picture.width; ++x, source += 4)
        {
            auto* target = line + x * pixels.pixelStride;

            if (picture.hasAlpha)
            {
                juce::PixelARGB pixel (source[3], source[0], source[1], source[2]);
                pixel.premultiply();
                *reinterpret_cast<juce::PixelARGB*> (target) = pixel;
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (target)->setARGB (255, source[0], source[1], source[2]);
            }
        }
    }

    return image;
}
