// What a device reports on its own, handed to the platform (on the worker thread).
#pragma once

#include "link.h"

namespace mbimplat {

void LinkIndication(const std::shared_ptr<Link>& link, const MbimUuid& service, uint32_t cid,
                    const Bytes& data);
void LinkRemoved(const std::shared_ptr<Link>& link);

} // namespace mbimplat
