// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/bridge.h"
#include "tools/common/exit_codes.h"

// Builds without Boost's HTTP library have no bridge.

namespace kestrel::bridge {

int serve(const ServeOptions& /*options*/, const Host& host) {
    host.message("serve is not part of this build.");
    return tools::kExitFailure;
}

}  // namespace kestrel::bridge
