// What a device reports on its own, handed to the platform (on the worker thread).
#pragma once

#include "link.h"

namespace mbimplat {

// `data` (the information buffer) is valid during the call only.
void LinkIndication(const std::shared_ptr<Link>& link, const MbimUuid& service, uint32_t cid,
                    const uint8_t* data, size_t size);
// A caller's dispatch kept deliveries of the device: the worker is to hand them over (HandOverKept).
void LinkKept(const std::shared_ptr<Link>& link);
// The device hung up: its requests fail, it is no longer offered.
void LinkRemoved(const std::shared_ptr<Link>& link);

} // namespace mbimplat
