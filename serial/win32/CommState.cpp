/*
 * Edits and compares DCB blocks in memory; no port handle is used here. Apart from DCBlength, the
 * two setters write separate fields of a block the caller has already filled, so a change of the
 * line leaves the flow control alone and the other way round. The caller sends the block to the
 * driver, reads it back and hands both to the matching refusal function, where an empty string
 * means that the request is held.
 */
#include "serial/win32/CommState.h"

#include "platform/SerialLibrary.h"
#include "serial/LineRules.h"

namespace tq80::win32serial {

namespace {

const char* parityName(BYTE parity) {
    switch (parity) {
    case ODDPARITY:
        return "odd parity";
    case EVENPARITY:
        return "even parity";
    default:
        return "no parity";
    }
}

} // namespace

std::string devicePath(std::string_view name) {
    if (name.find('\\') != std::string_view::npos || name.find('/') != std::string_view::npos) {
        return std::string(name);
    }
    return "\\\\.\\" + std::string(name);
}

bool setLine(DCB& dcb, DWORD rate, int mode) {
    using L = SerialLibrary;
    const int parity = mode & L::kParityMask;
    // Every check comes before the first write, which is what leaves dcb untouched on false. Bits
    // outside the three masks are refused rather than ignored.
    if (rate == 0 || (mode & ~(L::kParityMask | L::kDataBitsMask | L::kStopBitsMask)) != 0 ||
        (parity != L::kParityNone && parity != L::kParityOdd && parity != L::kParityEven)) {
        return false;
    }
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = rate;
    // The data-bits field counts up from five: a field value of 3 gives 5 + 3 = 8 data bits.
    dcb.ByteSize = static_cast<BYTE>(5 + (mode & L::kDataBitsMask));
    dcb.Parity = parity == L::kParityOdd    ? ODDPARITY
                 : parity == L::kParityEven ? EVENPARITY
                                            : NOPARITY;
    dcb.fParity = parity != L::kParityNone;
    dcb.StopBits = (mode & L::kStopBitsMask) == L::kStopBits2 ? TWOSTOPBITS : ONESTOPBIT;
    // Every byte of a binary protocol counts: none is dropped, replaced or
    // taken as the end of the file, and a line error must not stall the port
    // until somebody clears it.
    dcb.fBinary = TRUE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    return true;
}

std::string lineName(const DCB& dcb) {
    return std::to_string(dcb.BaudRate) + " bit/s, " + std::to_string(dcb.ByteSize) +
           " data bits, " + parityName(dcb.Parity) + ", " +
           (dcb.StopBits == TWOSTOPBITS ? "two stop bits" : "one stop bit");
}

std::string lineRefusal(const DCB& asked, const DCB& held, bool noModemLines) {
    // Just the first mismatch is named, in the order rate, data bits, parity, stop bits. Rate and
    // stop bits count even on a line without modem lines.
    if (!nearRate(held.BaudRate, asked.BaudRate)) {
        return std::to_string(asked.BaudRate) + " bit/s";
    }
    if (held.ByteSize != asked.ByteSize && !noModemLines) {
        return std::to_string(asked.ByteSize) + " data bits";
    }
    // When no parity is asked for, fParity does not matter; otherwise the driver must hold both
    // the kind of parity and the flag that turns checking on.
    const bool parityHeld = asked.Parity == NOPARITY ? held.Parity == NOPARITY
                                                     : held.Parity == asked.Parity && held.fParity;
    if (!parityHeld && !noModemLines) {
        return parityName(asked.Parity);
    }
    if (held.StopBits != asked.StopBits) {
        return asked.StopBits == TWOSTOPBITS ? "two stop bits" : "one stop bit";
    }
    return {};
}

bool setFlow(DCB& dcb, int mode, bool dtrOn, bool rtsOn) {
    using L = SerialLibrary;
    // Half a handshake is no mode: 1 is refused, while 15 is 3 | 12 and turns both kinds on.
    if (mode != L::kFlowNone && mode != L::kFlowHardware && mode != L::kFlowSoftware &&
        mode != (L::kFlowHardware | L::kFlowSoftware)) {
        return false;
    }
    const bool hardware = (mode & L::kFlowHardware) != 0;
    const bool software = (mode & L::kFlowSoftware) != 0;
    dcb.DCBlength = sizeof(DCB);
    dcb.fOutxCtsFlow = hardware;
    // A hardware handshake hands RTS to the driver, so rtsOn counts only without one; DTR follows
    // dtrOn in each mode.
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE
                      : rtsOn  ? RTS_CONTROL_ENABLE
                               : RTS_CONTROL_DISABLE;
    dcb.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.fTXContinueOnXoff = TRUE;
    // Ask to stop the sender with a quarter of the driver's buffer still free,
    // and let it go on once three quarters are free again.
    dcb.XonLim = 1024;
    // XonLim counts bytes still waiting, XoffLim bytes still free: with a 4096-byte buffer the
    // sender is stopped at 3072 waiting bytes and let go at 1024.
    dcb.XoffLim = 1024;
    return true;
}

std::string flowName(const DCB& dcb) {
    return flowControlName(dcb.fOutxCtsFlow, dcb.fOutX);
}

std::string flowRefusal(const DCB& asked, const DCB& held) {
    // Both directions must be held, CTS for output and RTS for input; one half alone does not
    // count as a handshake.
    const bool heldHardware = held.fOutxCtsFlow && held.fRtsControl == RTS_CONTROL_HANDSHAKE;
    const bool heldSoftware = held.fOutX && held.fInX;
    if (heldHardware == static_cast<bool>(asked.fOutxCtsFlow) &&
        heldSoftware == static_cast<bool>(asked.fOutX)) {
        return {};
    }
    return flowName(asked);
}

std::string systemMessage(DWORD error) {
    // English, as every other message of the program; a Windows without its
    // English texts gives them in the user's language, hence wide characters
    // turned into UTF-8 rather than the ANSI code page.
    wchar_t* text = nullptr;
    DWORD n = 0;
    const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
    for (const DWORD language : languages) {
        // With ALLOCATE_BUFFER Windows stores a pointer to its own buffer in text, hence the cast
        // and the LocalFree later. IGNORE_INSERTS is needed because no arguments are given for
        // placeholders such as %1.
        n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (n > 0 && text != nullptr) {
            break;
        }
        if (text != nullptr) {
            LocalFree(text);
            text = nullptr;
        }
        n = 0;
    }
    std::string s;
    if (n > 0) {
        // The first call only measures. As n leaves out the terminating null, none ends up in the
        // string.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0,
                                              nullptr, nullptr);
        if (bytes > 0) {
            s.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), s.data(), bytes, nullptr,
                                nullptr);
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    // System texts end in a full stop and a line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    return s.empty() ? "system error " + std::to_string(error) : s;
}

} // namespace tq80::win32serial
