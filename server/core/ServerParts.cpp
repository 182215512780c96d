// The registered parts of the server.
#include "ServerParts.h"

namespace {

ServerParts& registered()
{
    static ServerParts parts;
    return parts;
}

} // namespace

void registerServerParts(ServerParts parts)
{
    registered() = std::move(parts);
}

const ServerParts& serverParts()
{
    return registered();
}
