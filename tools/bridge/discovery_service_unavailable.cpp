// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery where this build has no camera services to announce (Windows, for now).
#include "tools/bridge/discovery_service.h"

namespace kestrel::bridge {

struct DiscoveryService::State {};

DiscoveryService::DiscoveryService(boost::asio::io_context& /*loop*/,
                                   const ServeOptions& /*options*/,
                                   std::function<void(const std::string&)> /*log*/) {}

DiscoveryService::~DiscoveryService() = default;

void DiscoveryService::start() {}

void DiscoveryService::stop() {}

}  // namespace kestrel::bridge
