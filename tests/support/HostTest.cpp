#include "tests/support/HostTest.h"
#include "net/ServerAddress.h"
#include "tests/support/MessagePump.h"

void HostTest::SetUp()
{
    ServerAddress::overrideForTesting (ServerAddress::fromServerAddress (server.address()));
    beforeHost();
    host = std::make_unique<MainContentComponent>();
    host->setVisible (true);

    ASSERT_TRUE (server.waitForRequests (1)); // the start screen's version check
    MessagePump::runFor (50);
}

void HostTest::TearDown()
{
    host = nullptr;
}
