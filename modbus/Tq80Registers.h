#pragma once

// The TQ80's register map under its older name, for the code that has not
// yet moved to device/: the facts themselves live there only.

#include "device/Registers.h"
#include "device/Settings.h"

namespace tq80::reg {

using namespace tq80::device::reg;
using tq80::device::kBaudByCode;
using tq80::device::kChannels;
using tq80::device::kRestartConfirmation;
using tq80::device::kSensorErrorTenths;

} // namespace tq80::reg
