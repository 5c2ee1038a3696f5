// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/messages.h"

namespace kestrel::connection::text {

// A result of 5 gives "Logon failed: Error 5".
std::string logonFailed(unsigned result) {
    return "Logon failed: Error " + std::to_string(result);
}

// Same form as logonFailed, with the Command prefix.
std::string commandFailed(unsigned result) {
    return "Command failed: Error " + std::to_string(result);
}

}  // namespace kestrel::connection::text
