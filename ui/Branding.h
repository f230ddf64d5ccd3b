#pragma once

// The maker's name and address, shown by the splash and the main window.
// Neutral placeholders until the product has its own.

#include <QtGlobal>

namespace tq80::branding {

inline constexpr const char* kCompanyName = QT_TRANSLATE_NOOP("frmSplash", "示例仪器有限公司");
inline constexpr const char* kWebAddress = "www.example.com";
inline constexpr const char* kVersion = "V1.0";
// The title of message boxes that name none of their own.
// In the window's language: translate("frmMain", kApplicationTitle).
inline constexpr const char* kApplicationTitle = QT_TRANSLATE_NOOP("frmMain", "TQ80 调试软件");

} // namespace tq80::branding
