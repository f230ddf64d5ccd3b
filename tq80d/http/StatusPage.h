#pragma once

// The status page served at /: one self-contained HTML document (its styles
// and script inline, nothing fetched from elsewhere, for a control room
// without internet), built into the program from status.html.

#include <string_view>

namespace tq80::daemon::http {

std::string_view statusPage();

} // namespace tq80::daemon::http
