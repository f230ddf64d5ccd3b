#pragma once

namespace tq80 {

// Why the last operation on a port failed, for a caller that words its own
// message. Shared by the serial libraries of every platform.
enum class PortError {
    None,
    NoSuchPort,       // the number has no device (TQ80_PORTS, or no such adapter)
    NotFound,         // the device path does not exist (adapter unplugged?)
    PermissionDenied, // the user may not open it (the dialout group)
    Busy,             // another program holds it
    NotSerial,        // the path is not a serial device
    OpenFailed,       // the system refused the open for another reason
    NotOpen,          // the operation needs an open port
    BadArgument,      // a rate code, mode word or flow mode outside those offered
    Refused,          // the device refused a setting
    Vanished,         // the device went away while open
    Other,
};

// Whether an error tells why a port is not open, so that it outlives the
// failed open it came from: a caller asks for the reason after the port has
// been closed again.
constexpr bool explainsAClosedPort(PortError kind) {
    switch (kind) {
    case PortError::NoSuchPort:
    case PortError::NotFound:
    case PortError::PermissionDenied:
    case PortError::Busy:
    case PortError::NotSerial:
    case PortError::OpenFailed:
    case PortError::Vanished:
        return true;
    default:
        return false;
    }
}

} // namespace tq80
