// SPDX-License-Identifier: GPL-3.0-or-later
// One address record as printed lines: the card form and the list form.
#pragma once

#include "platform/winapi.h"
#include "print/print_context.h"
#include "settings/settings.h"
#include "store/address_record.h"

namespace print {

// Draws `record` on `dc` in the form `layout` asks for, from the print
// position `pc.currentY` on, and moves that position below the lines drawn.
void renderRecord(HDC dc, const AddressRecord& record, const PrintLayout& layout, PrintContext& pc);

}  // namespace print
