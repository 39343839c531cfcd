// Inside the layer only: what stands behind a printer device context.
#pragma once

#include <functional>
#include <string>

#include "platform/winapi.h"

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    virtual int escape(int code, int count, const char* data) = 0;
    virtual void textMetrics(TEXTMETRIC& tm) = 0;
    virtual int deviceCaps(int index) = 0;
    virtual bool textOut(int x, int y, const char* text, int count) = 0;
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
