/*
 * Finds the machine's COM ports and gives out the serial libraries that reach them. The listing
 * gathers names from the DOS device namespace, the registry and the adapters of the Ports class,
 * and leaves filtering, ordering and matching to comPortList; a source that cannot be opened adds
 * nothing and does not stop the others. The class also keeps one library for numbered ports and
 * one for a named device, and tells them apart by address when asked for a name or an error.
 */
#include "ctl/win32/Win32Ports.h"

#include "ctl/win32/PortList.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <string_view>

namespace tq80::ctl {

namespace {

std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = static_cast<int>(text.size());
    // The first call measures, the second fills. With the length passed explicitly, no terminating
    // zero is counted, so the string gets just the text's bytes; a failed measure gives an empty
    // string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), n, s.data(), bytes, nullptr, nullptr);
    }
    return s;
}

// A string the system wrote into buf, up to its terminating zero.
std::string utf8(const wchar_t* buf, std::size_t capacity) {
    // The bound matters for registry strings, which may be stored without a terminating zero.
    std::size_t n = 0;
    while (n < capacity && buf[n] != L'\0') {
        ++n;
    }
    return utf8(std::wstring_view(buf, n));
}

// Every name of the DOS device namespace: COM ports, drives, pipes and more.
// A port that some driver makes without telling the device manager (a virtual
// pair, a network redirector) is there too.
std::vector<std::string> dosDeviceNames() {
    std::vector<wchar_t> buf(16384);
    for (;;) {
        const DWORD n = QueryDosDeviceW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n != 0) {
            std::vector<std::string> names;
            // The names stand one after another, each ended by a zero, with an empty name closing
            // the list: COM1, zero, COM3, zero, zero gives two names, read at 0 and 5.
            for (std::size_t at = 0; at < n && buf[at] != L'\0';) {
                const std::wstring_view name(&buf[at]);
                names.push_back(utf8(name));
                at += name.size() + 1;
            }
            return names;
        }
        // Only a buffer that is too small is worth another try. It doubles from 16384 characters
        // up to 4194304; a failure at that size gives no names.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= (1u << 22)) {
            return {};
        }
        buf.resize(buf.size() * 2);
    }
}

// The port names that serial drivers enter under HARDWARE\DEVICEMAP\SERIALCOMM.
std::vector<std::string> serialCommNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // The call overwrites both sizes with what it stored, so they are set anew for each value;
        // otherwise a short value would shrink the room for the next.
        DWORD nameChars = 256;
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, name, &nameChars, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // A value too long for a port name is no port name.
        if (r == ERROR_SUCCESS && type == REG_SZ) {
            // COM5 with its zero is 10 bytes, so at most 5 characters are scanned and 4 are kept.
            names.push_back(utf8(data, dataBytes / sizeof(wchar_t)));
        }
    }
    RegCloseKey(key);
    return names;
}

// Empty when the device lacks the property, when it is no plain string, or when it does not fit in
// the buffer.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buf[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(buf), sizeof buf, nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return utf8(buf, sizeof buf / sizeof buf[0]);
}

std::string instanceId(DEVINST device) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1];
    if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) {
        return {};
    }
    return utf8(id, MAX_DEVICE_ID_LEN + 1);
}

// The adapters of the Ports class that are plugged in, as Device Manager
// shows them under "Ports (COM & LPT)".
std::vector<ComAdapter> portAdapters() {
    // GUID_DEVCLASS_PORTS, spelled out: devguid.h's copy needs the GUID
    // library of one compiler or another.
    static const GUID kPortsClass = {
        0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    std::vector<ComAdapter> adapters;
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return adapters;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        ComAdapter a;
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        // Failure comes back as INVALID_HANDLE_VALUE here, not as null. The adapter is then kept
        // without a port name; comNumber gives 0 for it, so it matches no port.
        if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
            wchar_t name[64];
            DWORD bytes = sizeof name;
            DWORD type = 0;
            if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                 &bytes) == ERROR_SUCCESS &&
                type == REG_SZ) {
                a.portName = utf8(name, bytes / sizeof(wchar_t));
            }
            RegCloseKey(key);
        }
        a.description = deviceProperty(set, device, SPDRP_DEVICEDESC);
        a.manufacturer = deviceProperty(set, device, SPDRP_MFG);
        a.instanceId = instanceId(device.DevInst);
        // A port of a composite USB device (USB\VID_..&PID_..&MI_00\...) has
        // the serial number on the device it belongs to.
        DEVINST parent = 0;
        // The parent is asked for last, once the id has yielded no serial number and is seen to be
        // one interface of a composite device; other ports keep their own id.
        if (serialNumberOf(a.instanceId).empty() &&
            a.instanceId.find("&MI_") != std::string::npos &&
            CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
            a.instanceId = instanceId(parent);
        }
        adapters.push_back(a);
    }
    SetupDiDestroyDeviceInfoList(set);
    return adapters;
}

} // namespace

SerialLibrary& Win32Ports::numbered() {
    if (!numbered_) {
        numbered_ = std::make_unique<Win32SerialLibrary>();
    }
    return *numbered_;
}

// Replaces the library of an earlier call, so references to that one end here. The sole name is
// port 1.
SerialLibrary& Win32Ports::forDevice(const std::string& path, int& port) {
    single_ = std::make_unique<Win32SerialLibrary>(std::vector<std::string>{path});
    port = 1;
    return *single_;
}

Win32SerialLibrary* Win32Ports::asWin32(SerialLibrary& library) const {
    if (&library == numbered_.get()) {
        return numbered_.get();
    }
    if (&library == single_.get()) {
        return single_.get();
    }
    return nullptr;
}

std::string Win32Ports::deviceName(SerialLibrary& library, int port) {
    const Win32SerialLibrary* w = asWin32(library);
    return w ? w->deviceName(port).value_or("") : std::string();
}

std::string Win32Ports::openFailure(SerialLibrary& library, int port) {
    const Win32SerialLibrary* w = asWin32(library);
    return w ? w->lastError(port) : std::string();
}

std::vector<PortInfo> Win32Ports::list() {
    std::vector<std::string> names = dosDeviceNames();
    for (std::string& name : serialCommNames()) {
        names.push_back(std::move(name));
    }
    const std::vector<ComAdapter> adapters = portAdapters();
    // A port known to the device manager alone still gets listed; repeats across the sources do no
    // harm, since comPortList keeps each number once.
    for (const ComAdapter& a : adapters) {
        names.push_back(a.portName);
    }
    return comPortList(names, adapters);
}

} // namespace tq80::ctl
