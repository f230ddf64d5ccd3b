#pragma once

// The Win32 device control block (DCB) as the serial library's mode words and
// flow modes ask for it, kept apart from the handles so that it can be checked
// without a port.

#include <windows.h>

#include <string>
#include <string_view>

namespace tq80::win32serial {

// "\\.\COM5" for "COM5": only that form reaches COM10 and above. A name given in
// that form, or as another device path, stays as it is.
std::string devicePath(std::string_view name);

// Puts bit rate, data bits, parity and stop bits of a mode word into dcb, and the
// fixed parts every port here needs (binary, no abort on a line error, nothing
// dropped or replaced). False for a mode word outside those offered; dcb is then
// untouched.
bool setLine(DCB& dcb, DWORD rate, int mode);

// The line that dcb asks for, as a refusal names it: "9600 bit/s, 8 data bits,
// even parity, two stop bits".
std::string lineName(const DCB& dcb);

// What the driver holds of the line, against what was asked: empty when it holds
// it, else what it refused ("even parity"). A line without modem lines holds no
// parity and only eight data bits, and that is no fault there.
std::string lineRefusal(const DCB& asked, const DCB& held, bool noModemLines);

// RTS/CTS, XON/XOFF, both or none (flow modes 0, 3, 12, 15). dtrOn and rtsOn are
// the lines' states to keep where no handshake drives them. False for another mode.
bool setFlow(DCB& dcb, int mode, bool dtrOn, bool rtsOn);

// The flow control that dcb asks for, as a refusal names it ("RTS/CTS flow control").
std::string flowName(const DCB& dcb);

// Empty when the driver holds the flow control asked for, else flowName(asked).
std::string flowRefusal(const DCB& asked, const DCB& held);

// The system's own text for an error code, without the trailing full stop.
std::string systemMessage(DWORD error);

} // namespace tq80::win32serial
