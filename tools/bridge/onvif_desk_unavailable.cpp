// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The camera services where this build has none (Windows, for now).
#include "tools/bridge/onvif_desk.h"

namespace kestrel::bridge {

struct OnvifDesk::State {};

OnvifDesk::OnvifDesk(Setup /*setup*/, boost::asio::io_context& /*loop*/) {}

OnvifDesk::~OnvifDesk() = default;

bool OnvifDesk::servicePath(std::string_view path) {
    return path.starts_with("/onvif/");
}

OnvifReply OnvifDesk::handle(std::string_view /*path*/, std::string_view /*host*/,
                             std::string_view /*body*/) {
    return {404, "The camera services (ONVIF) are Linux-only for now."};
}

void OnvifDesk::stop() {}

}  // namespace kestrel::bridge
