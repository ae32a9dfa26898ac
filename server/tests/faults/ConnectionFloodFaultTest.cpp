#include "FaultSupport.h"
#include "../RawConnection.h"

#include <gtest/gtest.h>

#include <iostream>

namespace kalmora::server
{

namespace
{
    /** Requests of a player who behaves, each of which must be answered within two seconds. */
    int answeredQuickly (const ServerProcess& server, int requests)
    {
        int answered = 0;
        for (int i = 0; i < requests; ++i)
        {
            RawConnection c ((std::uint16_t) server.port, "127.0.0.2", 2);
            c.send ("POST /Kalmora/GetSubject.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            if (c.readAll().find ("succes,") != std::string::npos)
                ++answered;
        }
        return answered;
    }

    /** How many of the connections the server has closed. */
    int closedByServer (std::vector<std::unique_ptr<RawConnection>>& connections)
    {
        int closed = 0;
        for (auto& c : connections)
            if (c->peerClosed())
                ++closed;
        return closed;
    }
}

//==============================================================================
TEST (ConnectionFlood, IdleSocketsFromOneAddressOrManyDoNotShutOthersOut)
{
    raiseOwnFileLimit();
    TestDatabase database (TestDatabase::Kind::sqlite);
    // A low file limit, and idle connections allowed to wait long: the worst case for the server.
    auto server = startServer (database, "idleTimeoutSeconds = 600\n", 256);
    ASSERT_GT (server->port, 0) << server->output();

    // One address opens far more connections than the process may hold, and sends nothing.
    std::vector<std::unique_ptr<RawConnection>> oneAddress;
    for (int i = 0; i < 400; ++i)
        oneAddress.push_back (std::make_unique<RawConnection> ((std::uint16_t) server->port, "127.0.0.1", 1));
    const int fromOneAddress = answeredQuickly (*server, 20);

    // Then many addresses, each under the per-address limit, together more than the whole cap.
    std::vector<std::unique_ptr<RawConnection>> manyAddresses;
    for (int i = 0; i < 400; ++i)
        manyAddresses.push_back (std::make_unique<RawConnection> ((std::uint16_t) server->port,
                                                                  "127.0.1." + std::to_string (1 + i / 8), 1));
    const int fromManyAddresses = answeredQuickly (*server, 20);

    const int closedOne = closedByServer (oneAddress);
    const int closedMany = closedByServer (manyAddresses);
    std::cout << "[figures] socket flood under a limit of 256 files: 400 idle sockets from one address, well-behaved requests answered "
              << fromOneAddress << "/20 (" << closedOne << " of the 400 closed by the server); 400 more from 50 addresses, answered "
              << fromManyAddresses << "/20 (" << closedMany << " closed)\n";
    EXPECT_EQ (fromOneAddress, 20);
    EXPECT_EQ (fromManyAddresses, 20);
    // One address keeps no more than its share; the oldest idle connections made room for the newer ones.
    EXPECT_GE (closedOne, 400 - 64);
    EXPECT_GT (closedMany, 0);

    oneAddress.clear();
    manyAddresses.clear();
    EXPECT_EQ (answeredQuickly (*server, 3), 3);
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

} // namespace kalmora::server
