// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the layer only: what stands behind a printer device context.
#pragma once

#include <functional>
#include <string>

#include "platform/winapi.h"

// What CreateFont was asked for; the device context makes a font of it.
struct FontSpec {
    int height = 0;
    int weight = FW_NORMAL;
    bool italic = false;
    BYTE pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    std::string face;
    bool deviceFont = false;  // the device's own font
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    virtual int escape(int code, int count, const char* data) = 0;
    virtual void textMetrics(TEXTMETRIC& tm) = 0;
    virtual int deviceCaps(int index) = 0;
    virtual bool textOut(int x, int y, const char* text, int count) = 0;
    // A device that draws in one font only keeps it and says so (false).
    virtual bool selectFont(const FontSpec&) { return false; }
    virtual bool textExtent(const char*, int, SIZE&) { return false; }

    // The font object selected last (the device's own at first).
    HGDIOBJ selectedFont = nullptr;
};

inline DeviceContext* contextOf(HDC dc) { return reinterpret_cast<DeviceContext*>(dc); }
inline HDC dcHandle(DeviceContext* c) { return reinterpret_cast<HDC>(c); }

// Drivers beyond the built-in ones (the tests' recording device).  Returns
// null when it does not know the driver.
using ExtraDriver =
    std::function<DeviceContext*(const std::string& driver, const std::string& device,
                                 const std::string& port)>;
void setExtraDriver(ExtraDriver driver);
// Told of every CreateDC with its arguments and whether a context was made.
using CreateObserver = std::function<void(const std::string& driver, const std::string& device,
                                          const std::string& port, bool made)>;
void setCreateObserver(CreateObserver observer);
