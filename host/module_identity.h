// Who this action module is, as the host sees it.
#pragma once

#include <cstdint>

namespace qavo {

inline constexpr const char* kModuleName = "DOV_WWAN";
inline constexpr const char* kModuleDescription = "DOV WWAN Mobile Broadband Action";
inline constexpr uint32_t kActionType = 50;
inline constexpr uint16_t kDomainId = 12356;

} // namespace qavo
