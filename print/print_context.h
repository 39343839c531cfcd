// SPDX-License-Identifier: GPL-3.0-or-later
// The running print job's line positions and printer metrics, in device
// units.
#pragma once

#include <cstdint>

#include "platform/winapi.h"

struct PrintContext {
    TEXTMETRIC textMetrics;
    std::int16_t lineHeight;
    std::int16_t leftX;
    std::int16_t rightLimit;
    std::int16_t avgCharWidth;
    std::int16_t currentY;
};
