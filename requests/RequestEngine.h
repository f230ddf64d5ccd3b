#pragma once

#include "modbus/Codec.h"
#include "platform/Event.h"
#include "platform/MessageBoxes.h"
#include "platform/Timer.h"
#include "requests/CommandTable.h"
#include "requests/WindowFields.h"
#include "serial/cComm.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq80 {

// The main window's road to the device: composes and sends each command's
// request, takes the reply 300 ms after its last burst, tests its CRC and
// decodes it by RequestKind into the window's fields, and logs both frames.
class RequestEngine {
public:
    // code -1: a detection owns the line and replies are not taken here.
    static constexpr std::int32_t kDetecting = -1;

    RequestEngine(WindowFields& window, MessageBoxes& boxes, std::string applicationTitle,
                  std::uint16_t restartConfirmation);

    // Handles comm's OnComm and timer1's ticks from now on. Connect before the
    // timer is lent to anyone else, so that this handler runs first.
    void attach(cComm& comm, Timer& timer1);
    void detach();

    // The Click of a command's button.
    void RunCommand(const CommandRow& row);
    // By the button's object name; gives false for a name with no row.
    bool RunCommand(std::string_view control);

    void SendFrame(std::string_view text);
    void ProcessResponse();
    void AppendMonitor(const std::string& line);

    std::int32_t RequestKind = 0;
    float LastValue = 0.0f;
    bool AllowMonitor = false;

private:
    // The window's line break, in the monitor and in its message boxes.
    static constexpr const char* kLineBreak = "\r\n";

    // Taking the reply (ReplyDecoding.cpp).
    void onComm();
    void onTimer1Tick();
    void decode(const ByteArray& reply);
    // Encoding the request (RequestEncoding.cpp).
    // The station byte for a row, or nullopt after telling the user why not.
    std::optional<std::string> stationByte(const CommandRow& row);
    std::optional<std::string> valueBytes(const CommandRow& row);
    // What the user is told (RequestMessages.cpp).
    void refuse(const std::string& text);
    // A device's exception reply, told to the user with the command it answers.
    void showRefusal(std::uint8_t code);
    std::string localized(const char* source) const;
    // How the user knows a field, and the field a command reads or writes.
    std::string fieldLabel(std::string_view control) const;
    std::string commandLabel(const CommandRow& row) const;
    // "「field」中的“typed”why" in the window's language.
    std::string refusalOf(std::string_view field, const std::string& typed,
                          const std::string& why) const;
    // A text of the window's language that names the device's station range
    // as %1 to %2 and the broadcast address as %3, or its offset range as %1
    // to %2, with the numbers filled in.
    std::string stationRangeIn(const char* source) const;
    std::string offsetRangeIn(const char* source) const;

    WindowFields& window_;
    MessageBoxes& boxes_;
    std::string title_;
    std::uint16_t restartConfirmation_;
    // The last command sent or refused by its encoding, which the next
    // exception reply is taken to answer.
    const CommandRow* lastCommand_ = nullptr;
    cComm* comm_ = nullptr;
    Timer* timer1_ = nullptr;
    ScopedConnection commConnection_;
    ScopedConnection timerConnection_;
};

} // namespace tq80
