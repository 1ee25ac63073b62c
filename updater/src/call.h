#pragma once
// Request handling behind the C interface.
#include <string>

namespace vantrel::updater {

/// The response text for one request (never throws). A successful install ends the process.
std::string handleCall(const char* request);

/// Start-up hook handling; never fails.
void bootstrap();

/// True when `bytes` is well-formed UTF-8.
bool isUtf8(std::string_view bytes);

}  // namespace vantrel::updater
