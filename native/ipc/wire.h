#pragma once
// An answer as the body the shells send the page.
#include "ipc/invocation.h"

namespace fennlow {

// The answer's JSON text (its value, {code, message}, or the rejection as a
// string), written straight from the value into bytes allocated once: an
// answer may carry a whole project, which copies would double. For Bytes, the
// bytes themselves.
Bytes wire_body(Reply&& reply);

}  // namespace fennlow
