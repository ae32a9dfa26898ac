#pragma once

#include <JuceHeader.h>

#include "net/RequestWorker.h"
#include "net/picture/PictureDecoder.h"

#include <cstddef>
#include <functional>

//==============================================================================
/** One picture to fetch: its address and the two callbacks for the result. */
struct ImageRequest
{
    juce::URL url;
    std::function<void (juce::Image)> imageCallback;
    std::function<void (juce::String)> statusCallback;
};

//==============================================================================
/** Fetches pictures from web addresses on a worker thread of its own and hands
    each decoded picture and its status text back on the message thread, in request order. */
class ImageDownloader : public RequestWorker<ImageRequest>
{
public:
    using ImageCallback = std::function<void (juce::Image)>;
    using StatusCallback = std::function<void (juce::String)>;

    /** What one download may cost; anything bigger is refused, not cut short. */
    struct Limits
    {
        std::size_t maxBytes = 64 * 1024 * 1024;
        long totalTimeoutMs = 30000;
        long connectTimeoutMs = 10000;
        long maxRedirects = 5;
    };

    ImageDownloader();
    explicit ImageDownloader (Limits limitsToUse);
    ~ImageDownloader() override;

    /** Queues a download and returns at once. For a picture, imageCallback and then
        statusCallback with "Succes" run; otherwise only statusCallback runs. */
    void downloadImage (juce::URL url, ImageCallback imageCallback, StatusCallback statusCallback);

    /** Decoded pixels as a JUCE image in the format JUCE's own loaders give: RGB for a
        picture without transparency, premultiplied ARGB for one with it. The image keeps the
        picture's own buffer, converted in place. */
    static juce::Image toImage (PictureDecoder::Picture&& picture);

    /** The same for a picture that stays as it is (its pixels are copied first). */
    static juce::Image toImage (const PictureDecoder::Picture& picture);

    static const char* const successText;
    static const char* const notAPictureText;
    static const char* const failurePrefix;

private:
    void serve (const ImageRequest& request) override;

    const Limits limits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageDownloader)
};
