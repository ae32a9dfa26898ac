/*
 * Gives each test its own server and host, and settles the start-up traffic before the test body
 * runs. The address override and beforeHost come before the host, whose start already sends a
 * request.
 */
#include "tests/support/HostTest.h"
#include "net/ServerAddress.h"
#include "tests/support/ComponentFinder.h"
#include "tests/support/MessagePump.h"

void HostTest::SetUp()
{
    ServerAddress::overrideForTesting (ServerAddress::fromServerAddress (server.address()));
    beforeHost();
    host = std::make_unique<MainContentComponent>();
    host->setVisible (true);

    // The same vertices in every run.
    juce::Random random (1);
    ComponentFinder::child<ShapeShifter> (host->getTriScreen(), 0)->scatterNodes (random);

    ASSERT_TRUE (server.waitForRequests (1)); // the start screen's version check
    ASSERT_TRUE (MessagePump::runUntilQuiet());
}

void HostTest::TearDown()
{
    host = nullptr;
}
