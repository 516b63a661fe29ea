/*
 * Opens a URL on Windows by passing it to rundll32's protocol handler.
 */
#include "secrets/login_internal.h"

namespace velk::secrets {

BrowserCommand browserCommand(const std::string& url) { return {"rundll32", {"url.dll,FileProtocolHandler", url}}; }

}  // namespace velk::secrets
