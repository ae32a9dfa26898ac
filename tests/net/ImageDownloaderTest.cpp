/*
 * Exercises the picture downloader against local servers, then its conversion of decoded pixels
 * into JUCE images. A download queues an address with two callbacks; a worker serves the queue in
 * order and posts results to the message thread, where Deliveries records them. A picture that
 * decodes gives an image followed by the status Succes. Otherwise a status comes alone: the sorry
 * text for a body not accepted as a picture, the failure text when no answer came. Unless the
 * downloader is destroyed first, each download thus ends in one status, which the tests count and
 * wait for.
 */
#include "net/ImageDownloader.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingServer.h"

#include <gtest/gtest.h>

//==============================================================================
namespace
{
    const juce::String sorry = "Sorry, couldn't load URL as an Image, please try another one.";

    juce::File pictureTestFolder()
    {
        return juce::File (KALMORA_PICTURE_TEST_DIR);
    }

    std::string readPicture (const juce::String& relativePath)
    {
        juce::MemoryBlock block;
        // ASSERT does not compile in a function that returns a value, so an unreadable file is
        // reported here by name and the caller goes on with an empty string.
        EXPECT_TRUE (pictureTestFolder().getChildFile (relativePath).loadFileAsData (block)) << relativePath;
        return block.isEmpty() ? std::string() : std::string ((const char*) block.getData(), block.getSize());
    }

    std::string encodePng (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return std::string ((const char*) out.getData(), out.getDataSize());
    }

    int deadPort()
    {
        RecordingServer closed;
        return closed.port();   // free again once the server is gone
    }

    /** Records every delivery, in the order the callbacks run. */
    struct Deliveries
    {
        // Images and status texts share one list, so that the order between the two kinds can be
        // compared as well.
        juce::StringArray events;       // "image WxH" or the status text
        juce::Array<juce::Image> images;

        ImageDownloader::ImageCallback onImage()
        {
            // Captures this, so the Deliveries object must still exist whenever messages are
            // pumped with a download outstanding.
            return [this] (juce::Image image)
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                events.add ("image " + juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()));
                images.add (image);
            };
        }

        ImageDownloader::StatusCallback onStatus()
        {
            return [this] (juce::String status)
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                events.add (status);
            };
        }

        // Counts the entries that are not images. For a picture the status comes last, so once n
        // statuses are in, the images that belong to them are in too.
        int statusCount() const
        {
            int n = 0;
            for (auto& e : events)
                n += e.startsWith ("image ") ? 0 : 1;
            return n;
        }

        bool waitForStatuses (int n, int timeoutMs = 15000)
        {
            return MessagePump::runUntil ([&] { return statusCount() >= n; }, timeoutMs);
        }
    };

    /** A server holding every picture the tests fetch. */
    struct PictureServer
    {
        RecordingServer server;

        PictureServer()
        {
            auto serve = [this] (const char* path, std::string body, const char* type = "image/png")
            {
                RecordingServer::Reply reply;
                reply.body = std::move (body);
                reply.contentType = type;
                server.setReply (path, reply);
            };

            serve ("/pic.png", readPicture ("fixtures/rgb.png"));
            serve ("/pic.jpg", readPicture ("fixtures/progressive.jpg"), "image/jpeg");
            serve ("/pic.gif", readPicture ("fixtures/transparent.gif"), "image/gif");
            serve ("/page.html", "<!DOCTYPE html><html><body><img src=\"pic.png\"></body></html>", "text/html");
            server.setReply ("/missing.png", { 404, "<html><body>404 Not Found</body></html>", "text/html" });

            auto png = readPicture ("fixtures/rgb.png");
            auto jpeg = readPicture ("fixtures/baseline.jpg");
            auto gif = readPicture ("fixtures/gif.gif");
            // The cut files begin like real pictures and then end early, so a check of the first
            // bytes alone would let them through.
            serve ("/cut.png", png.substr (0, png.size() / 2));
            serve ("/cut.jpg", jpeg.substr (0, 40), "image/jpeg");
            serve ("/cut.gif", gif.substr (0, gif.size() / 2), "image/gif");

            auto corruptPng = png;
            // Byte 20 is the top byte of the picture's height: 8 bytes of signature, 8 of chunk
            // length and type and 4 of width come before it. XOR with a value other than zero
            // changes the byte whatever it held.
            corruptPng[20] ^= 0x55;   // IHDR no longer matches its checksum
            serve ("/corrupt.png", corruptPng);
            // Keeps the two bytes that mark the start of a JPEG and puts filler where the next
            // marker would be.
            auto corruptJpeg = jpeg.substr (0, 2) + std::string (200, '\x42');
            serve ("/corrupt.jpg", corruptJpeg, "image/jpeg");

            for (auto name : { "gif-lzw-size-12.gif", "gif-lzw-size-255.gif", "gif-zero-width.gif", "gif-zero-frame-width.gif",
                               "gif-bomb-65535.gif", "jpeg-bomb-65500.jpg", "png-bomb-20000.png" })
                serve ((std::string ("/hostile/") + name).c_str(), readPicture (juce::String ("hostile/") + name));
        }

        juce::URL url (const juce::String& path) const
        {
            return juce::URL (juce::String (server.address()) + path);
        }
    };
}

//==============================================================================
TEST (ImageDownloader, picturesArriveDecodedThenSucces)
{
    PictureServer pictures;
    ImageDownloader downloader;
    Deliveries got;

    for (auto path : { "/pic.png", "/pic.jpg", "/pic.gif" })
        downloader.downloadImage (pictures.url (path), got.onImage(), got.onStatus());

    ASSERT_TRUE (got.waitForStatuses (3));
    EXPECT_EQ (got.events, juce::StringArray ({ "image 32x16", "Succes", "image 32x16", "Succes", "image 32x16", "Succes" }));
    ASSERT_EQ (got.images.size(), 3);

    // The formats JUCE's loaders give: RGB for the PNG and the JPEG, ARGB for the transparent GIF.
    EXPECT_EQ (got.images[0].getFormat(), juce::Image::RGB);
    EXPECT_EQ (got.images[1].getFormat(), juce::Image::RGB);
    EXPECT_EQ (got.images[2].getFormat(), juce::Image::ARGB);

    for (auto& image : got.images)
    {
        // The point (8, 4) is the middle of the top left quarter of a 32 by 16 picture, well away
        // from the edges between colours. The limits leave a margin because JPEG does not keep
        // colours exactly.
        const auto topLeft = image.getPixelAt (8, 4);
        EXPECT_GT (topLeft.getRed(), 230);
        EXPECT_LT (topLeft.getGreen(), 30);
        EXPECT_LT (topLeft.getBlue(), 30);
    }

    // the GIF's white quadrant is its transparent colour
    EXPECT_EQ (got.images[2].getPixelAt (24, 12).getAlpha(), 0);

    for (auto& request : pictures.server.requests())
        EXPECT_EQ (request.method, "GET");
}

TEST (ImageDownloader, anythingThatIsNotASafePictureGetsTheSorryText)
{
    PictureServer pictures;
    ImageDownloader downloader;
    Deliveries got;

    const char* paths[] = { "/page.html", "/missing.png", "/cut.png", "/cut.jpg", "/cut.gif", "/corrupt.png", "/corrupt.jpg",
                            "/hostile/gif-lzw-size-12.gif", "/hostile/gif-lzw-size-255.gif", "/hostile/gif-zero-width.gif",
                            "/hostile/gif-zero-frame-width.gif", "/hostile/gif-bomb-65535.gif", "/hostile/jpeg-bomb-65500.jpg",
                            "/hostile/png-bomb-20000.png" };

    for (auto path : paths)
        downloader.downloadImage (pictures.url (path), got.onImage(), got.onStatus());

    const int count = (int) std::size (paths);
    ASSERT_TRUE (got.waitForStatuses (count));
    // The last status is in, but a stray image or a second status could still follow. Pumping
    // until quiet lets the exact count below catch it.
    ASSERT_TRUE (MessagePump::runUntilQuiet());

    ASSERT_EQ (got.events.size(), count) << got.events.joinIntoString (" | ");   // no picture was delivered
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (got.events[i], sorry) << paths[i];

    // One request for each path: a picture that fails to decode is not fetched again.
    EXPECT_EQ (pictures.server.requestCount(), (size_t) count);
}

TEST (ImageDownloader, nothingFetchedGivesTheFailureTextWithStatusZero)
{
    RecordingServer server;
    ImageDownloader downloader;
    Deliveries got;

    downloader.downloadImage (juce::URL ("http://127.0.0.1:" + juce::String (deadPort()) + "/pic.png"), got.onImage(), got.onStatus());
    // Only web addresses are fetched: these never reach the recording server.
    downloader.downloadImage (juce::URL ("ftp://127.0.0.1:" + juce::String (server.port()) + "/pic.png"), got.onImage(), got.onStatus());
    downloader.downloadImage (juce::URL ("file:///etc/passwd"), got.onImage(), got.onStatus());

    ASSERT_TRUE (got.waitForStatuses (3));
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    // A refused scheme gives the same text as a dead port, so a caller cannot tell the two apart
    // by the status.
    EXPECT_EQ (got.events, juce::StringArray ({ "Failed to connect, status code = 0",
                                                "Failed to connect, status code = 0",
                                                "Failed to connect, status code = 0" }));
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST (ImageDownloader, bodyAboveTheByteCapIsRefused)
{
    RecordingServer server;
    auto png = readPicture ("fixtures/rgb.png");
    RecordingServer::Reply huge { 200, png, "image/png" };
    huge.body.resize (64 * 1024 * 1024 + 1, '\0');   // a valid picture, padded past 64 MiB
    server.setReply ("/huge.png", huge);
    RecordingServer::Reply justUnder { 200, png, "image/png" };
    // Exactly 64 MiB, 67108864 bytes, is still accepted, so the cap is inclusive. The zero bytes
    // that follow the end of the PNG do not keep it from decoding.
    justUnder.body.resize (64 * 1024 * 1024, '\0');
    server.setReply ("/full.png", justUnder);

    ImageDownloader downloader;
    Deliveries got;
    downloader.downloadImage (juce::URL (juce::String (server.address()) + "/huge.png"), got.onImage(), got.onStatus());
    downloader.downloadImage (juce::URL (juce::String (server.address()) + "/full.png"), got.onImage(), got.onStatus());

    ASSERT_TRUE (got.waitForStatuses (2, 30000));
    // The server did answer, so the oversized body gives the sorry text and not the failure text.
    // The next download in the queue is not affected.
    EXPECT_EQ (got.events.joinIntoString (" | "), sorry + " | image 32x16 | Succes");
}

TEST (ImageDownloader, wholeDownloadTimeIsCapped)
{
    RecordingServer server;
    RecordingServer::Reply slow { 200, readPicture ("fixtures/rgb.png"), "image/png" };
    slow.delayMs = 3000;
    server.setReply ("/slow.png", slow);

    ImageDownloader::Limits limits;
    // A tenth of the server's delay, so the outcome does not hang on small differences in timing.
    // The other limits keep their defaults.
    limits.totalTimeoutMs = 300;
    ImageDownloader downloader (limits);
    Deliveries got;
    downloader.downloadImage (juce::URL (juce::String (server.address()) + "/slow.png"), got.onImage(), got.onStatus());

    // The picture would have decoded; the cap gave up before the server answered.
    ASSERT_TRUE (got.waitForStatuses (1));
    EXPECT_EQ (got.events, juce::StringArray ({ "Failed to connect, status code = 0" }));
}

// Once the answer's head has come, whatever body arrived is decoded; only an exchange
// that produced no answer at all is a failure to connect.
TEST (ImageDownloader, aBodyThatBreaksOffIsDecodedAsFarAsItCame)
{
    RecordingServer server;
    const auto png = readPicture ("fixtures/rgb.png");
    // The byte count says how much of the body is sent. The flag chooses between holding the
    // connection open at that point and breaking it off.
    auto cutReply = [&] (long bytes, bool stall)
    {
        RecordingServer::Reply reply { 200, png, "image/png" };
        reply.cutAfterBytes = bytes;
        reply.stallAtCut = stall;
        return reply;
    };

    server.setReply ("/reset-mid-body.png", cutReply ((long) png.size() / 2, false));
    server.setReply ("/reset-before-body.png", cutReply (0, false));
    server.setReply ("/stall-mid-body.png", cutReply ((long) png.size() / 2, true));
    RecordingServer::Reply late { 200, png, "image/png" };
    late.delayMs = 5000;   // past the time cap before the head is sent
    server.setReply ("/late-head.png", late);

    ImageDownloader::Limits limits;
    // Lies between the cases: the two resets need no timeout, the stalled body is ended by the
    // cap, and the head due after 5000 ms comes too late.
    limits.totalTimeoutMs = 1500;
    ImageDownloader downloader (limits);
    Deliveries got;

    for (auto path : { "/reset-mid-body.png", "/reset-before-body.png", "/stall-mid-body.png", "/late-head.png" })
        downloader.downloadImage (juce::URL (juce::String (server.address()) + path), got.onImage(), got.onStatus());

    ASSERT_TRUE (got.waitForStatuses (4, 30000));
    // The first three received a head and so end in the sorry text, even the one without a single
    // body byte.
    EXPECT_EQ (got.events.joinIntoString (" | "), juce::StringArray (sorry, sorry, sorry, "Failed to connect, status code = 0").joinIntoString (" | "));
    // The late request reached the server too, so its failure text comes from the time cap and not
    // from a refused connection.
    EXPECT_EQ (server.requestCount(), 4u);
}

TEST (ImageDownloader, twoDownloadsAreDeliveredInRequestOrder)
{
    RecordingServer server;
    // A size of its own, 5 by 3, tells this picture from the 32 by 16 one in the recorded events.
    juce::Image small (juce::Image::ARGB, 5, 3, true);
    small.clear (small.getBounds(), juce::Colours::blue);
    RecordingServer::Reply first { 200, readPicture ("fixtures/rgb.png"), "image/png" };
    first.delayMs = 300;   // slower, so serving out of order would show
    server.setReply ("/first.png", first);
    server.setReply ("/second.png", { 200, encodePng (small), "image/png" });

    ImageDownloader downloader;
    Deliveries got;
    downloader.downloadImage (juce::URL (juce::String (server.address()) + "/first.png"), got.onImage(), got.onStatus());
    downloader.downloadImage (juce::URL (juce::String (server.address()) + "/second.png"), got.onImage(), got.onStatus());

    ASSERT_TRUE (got.waitForStatuses (2));
    EXPECT_EQ (got.events, juce::StringArray ({ "image 32x16", "Succes", "image 5x3", "Succes" }));

    // The recorder's order shows that the fetches themselves were made in turn, not merely their
    // results delivered in turn.
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].path(), "/first.png");
    EXPECT_EQ (requests[1].path(), "/second.png");
}

TEST (ImageDownloader, urlParametersGoIntoTheQuery)
{
    PictureServer pictures;
    ImageDownloader downloader;
    Deliveries got;
    downloader.downloadImage (pictures.url ("/pic.png?w=640&name=a%20b"), got.onImage(), got.onStatus());

    ASSERT_TRUE (got.waitForStatuses (1));
    EXPECT_EQ (got.events.joinIntoString (" | "), "image 32x16 | Succes");
    const auto requests = pictures.server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    // The query arrives as it was written, with the space still %20, and the parameters stay in
    // the address of a GET instead of moving into a body.
    EXPECT_EQ (requests[0].target, "/pic.png?w=640&name=a%20b");
}

// A request made from a callback can meet a worker that is deciding to end.
TEST (ImageDownloader, requestsMadeWhileTheWorkerEndsAreStillServed)
{
    PictureServer pictures;
    ImageDownloader downloader;
    Deliveries got;
    constexpr int rounds = 40;
    // Starts at 1 for the download begun outside the chain, so 40 rounds make 40 requests: one
    // from the test and 39 from callbacks.
    int started = 1;

    // A named std::function captured by reference, because the callback has to pass itself on to
    // the next download. It must stay in scope until the last status has come.
    std::function<void (juce::String)> chain = [&] (juce::String status)
    {
        got.events.add (status);

        if (started < rounds)
        {
            ++started;
            // The page does not decode as a picture, so no image callback is needed and an empty
            // one is passed.
            downloader.downloadImage (pictures.url ("/page.html"), {}, chain);
        }
    };

    downloader.downloadImage (pictures.url ("/page.html"), {}, chain);

    ASSERT_TRUE (MessagePump::runUntil ([&] { return got.events.size() >= rounds; }, 30000)) << got.events.size();
    EXPECT_EQ (pictures.server.requestCount(), (size_t) rounds);
}

TEST (ImageDownloader, destroyingTheOwnerDropsQueuedRequestsWithoutCallbacks)
{
    RecordingServer server;
    RecordingServer::Reply slow { 200, readPicture ("fixtures/rgb.png"), "image/png" };
    slow.delayMs = 400;
    server.setReply ("/slow.png", slow);
    server.setReply ("/next.png", { 200, readPicture ("fixtures/rgb.png"), "image/png" });

    // Declared outside the inner scope because the callbacks hold a pointer to it, and messages
    // are still delivered after the downloader is gone.
    Deliveries got;
    {
        ImageDownloader downloader;
        downloader.downloadImage (juce::URL (juce::String (server.address()) + "/slow.png"), got.onImage(), got.onStatus());
        downloader.downloadImage (juce::URL (juce::String (server.address()) + "/next.png"), got.onImage(), got.onStatus());
        downloader.downloadImage (juce::URL (juce::String (server.address()) + "/next.png"), got.onImage(), got.onStatus());
        // The first download must be under way before the scope ends. Otherwise it could be
        // dropped from the queue like the others, and the server would see no request.
        ASSERT_TRUE (server.waitForRequests (1));
    }

    // The destructor waited for the worker, so anything it posted is in the queue by now.
    ASSERT_TRUE (MessagePump::deliverPosted());
    // Even the download under way delivers neither picture nor status, although its request did
    // reach the server.
    EXPECT_TRUE (got.events.isEmpty()) << got.events.joinIntoString (" | ");
    EXPECT_EQ (server.requestCount(), 1u);
}

//==============================================================================
TEST (ImageDownloader, decodedPixelsWithTransparencyBecomePremultipliedArgb)
{
    PictureDecoder::Picture picture;
    picture.width = 3;
    picture.height = 1;
    // Four bytes a pixel in the order red, green, blue, alpha, with the colours not yet multiplied
    // by alpha: a half-transparent red, an opaque colour, and a colour under zero alpha.
    picture.rgba = { 255, 0, 0, 128,    10, 20, 30, 255,    200, 100, 50, 0 };
    picture.hasAlpha = true;

    auto image = ImageDownloader::toImage (picture);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Reads the pixel as it lies in memory. getPixelAt would divide the alpha out again and so
    // hide whether the stored colour was premultiplied.
    auto raw = [&] (int x) { return *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, 0)); };

    // half-transparent red is stored as half red (JUCE rounds down)
    EXPECT_EQ (raw (0).getAlpha(), 128);
    // The stored red is 255 * 128 / 255 = 128, with one step allowed for rounding.
    EXPECT_NEAR (raw (0).getRed(), 128, 1);
    EXPECT_EQ (raw (0).getGreen(), 0);
    EXPECT_EQ (raw (0).getBlue(), 0);
    EXPECT_EQ (raw (1).getNativeARGB(), juce::PixelARGB (255, 10, 20, 30).getNativeARGB());
    // With alpha 0 the colours are multiplied down to 0 as well, so nothing of 200, 100, 50 is
    // left.
    EXPECT_EQ (raw (2).getNativeARGB(), juce::PixelARGB (0, 0, 0, 0).getNativeARGB());

    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 128);
    // getPixelAt scales the colour up again. A stored red of 127 at alpha 128 gives 127 * 255 /
    // 128 = 253, which the margin of 3 still covers.
    EXPECT_NEAR (image.getPixelAt (0, 0).getRed(), 255, 3);

    // Three pixels need 12 bytes, and 11 are left.
    picture.rgba.pop_back();   // a buffer that does not match its size is no picture
    EXPECT_FALSE (ImageDownloader::toImage (picture).isValid());
}

TEST (ImageDownloader, opaquePicturesBecomeRgb)
{
    PictureDecoder::Picture picture;
    picture.width = 2;
    picture.height = 2;
    // Rows follow one another from the top: the first two pixels form row 0 and the last two row
    // 1, so the third entry is the pixel at (0, 1).
    picture.rgba = { 255, 0, 0, 255,    10, 20, 30, 255,    0, 0, 0, 255,    200, 100, 50, 255 };

    const auto image = ImageDownloader::toImage (picture);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getFormat(), juce::Image::RGB);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (255, 0, 0));
    EXPECT_EQ (image.getPixelAt (1, 0), juce::Colour (10, 20, 30));
    EXPECT_EQ (image.getPixelAt (0, 1), juce::Colour (0, 0, 0));
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (200, 100, 50));
}

TEST (ImageDownloader, aMovedPictureKeepsItsBufferAndBehavesAsAnyImage)
{
    for (const bool alpha : { false, true })
    {
        // Odd width: an RGB line of 15 bytes is padded to 16, as JUCE's own images are.
        PictureDecoder::Picture picture;
        picture.width = 5;
        picture.height = 3;
        picture.hasAlpha = alpha;

        // Gives each of the 15 pixels its own values, so a shifted or swapped pixel would show.
        // The factors keep every value within a byte: the last pixel, i = 14, gets 238, 129, 70
        // and, in the round with transparency, alpha 31.
        for (int i = 0; i < 15; ++i)
            picture.rgba.insert (picture.rgba.end(), { (std::uint8_t) (i * 17), (std::uint8_t) (255 - i * 9),
                                                       (std::uint8_t) (i * 5), (std::uint8_t) (alpha ? 255 - i * 16 : 255) });

        // Must come before the move below, which takes the buffer away from picture.
        const auto expected = ImageDownloader::toImage (picture);   // a copy of the pixels
        // Only the address is kept, to compare with the image's pixel data once the buffer has
        // been moved.
        const auto* buffer = picture.rgba.data();
        auto image = ImageDownloader::toImage (std::move (picture));

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getFormat(), alpha ? juce::Image::ARGB : juce::Image::RGB);
        {
            // The inner scope ends this access to the pixels before the image is copied and drawn
            // into.
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            EXPECT_EQ (pixels.data, buffer) << "the pixels were copied instead of converted in place";
            // Five ARGB pixels take 20 bytes a line, the same as the source. RGB lines are
            // shorter, 3 * 16 = 48 bytes in all, so they fit into the 60-byte buffer they are
            // converted in.
            EXPECT_EQ (pixels.lineStride, alpha ? 20 : 16);
        }

        // The copy has pixels of its own, so it can show below that drawing into the image changes
        // nothing else.
        auto copy = image.createCopy();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                ASSERT_EQ (image.getPixelAt (x, y), expected.getPixelAt (x, y)) << alpha << " " << x << "," << y;
                ASSERT_EQ (copy.getPixelAt (x, y), expected.getPixelAt (x, y)) << alpha << " " << x << "," << y;
            }

        // Drawing into it changes it alone; scaling reads it as any image.
        {
            // The context lives in a scope of its own, so that drawing is finished before the
            // pixels are read.
            juce::Graphics g (image);
            g.fillAll (juce::Colours::blue);
        }
        EXPECT_EQ (image.getPixelAt (4, 2), juce::Colours::blue);
        EXPECT_EQ (copy.getPixelAt (4, 2), expected.getPixelAt (4, 2));
        // The picture is one solid blue by now, so enlarging it must give blue whichever
        // neighbouring pixels are blended.
        EXPECT_EQ (image.rescaled (10, 6).getPixelAt (5, 3), juce::Colours::blue);
    }
}
