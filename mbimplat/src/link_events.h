// What a device reports on its own, handed to the platform (on the worker thread).
#pragma once

#include "link.h"

namespace mbimplat {

// `data` (the information buffer) is valid during the call only.
void LinkIndication(const std::shared_ptr<Link>& link, const MbimUuid& service, uint32_t cid,
                    const uint8_t* data, size_t size);
// A caller's dispatch kept deliveries of the device: the worker is to hand them over (HandOverKept).
void LinkKept(const std::shared_ptr<Link>& link);
// The device hung up: its requests fail, it is no longer offered (through mbim-proxy, which closes a
// device whose modem reset its session, it is opened again).
void LinkRemoved(const std::shared_ptr<Link>& link);
// The device's session is lost: the platform takes it away as an unplug would, then opens it again
// with back-off, so that the module finds it as it finds a new modem. Says why in one line.
void LinkReset(const std::shared_ptr<Link>& link, ResetReason reason, const std::string& why);

} // namespace mbimplat
