// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WS-Discovery's messages, as the camera services need them: a Probe or a Resolve read from a
// datagram, and the answers (ProbeMatches, ResolveMatches) and announcements (Hello, Bye) written.
// The sockets are the bridge's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::onvif {

inline constexpr std::string_view kDiscoveryGroup = "239.255.255.250";
inline constexpr std::uint16_t kDiscoveryPort = 3702;

struct DiscoveryRequest {
    enum class Kind { Probe, Resolve };
    Kind kind = Kind::Probe;
    std::string messageId;  // what the answer relates to
};

// A Probe whose types and scopes this device meets, or a Resolve of `endpoint`; nothing for any
// other datagram (another device's answer, a Probe for printers, noise).
std::optional<DiscoveryRequest> readDiscovery(std::string_view datagram, std::string_view endpoint);

// The device's endpoint address, "urn:uuid:…", the same for the same seed (the machine and the
// bridge's port), so that a restarted bridge is known again.
std::string endpointFor(std::string_view seed);
// A new message's ID, "urn:uuid:…", random.
std::string newMessageId();

// `xaddr` is the device service's address for whoever asked: "http://192.168.1.5:8080/onvif/…".
std::string probeMatches(std::string_view relatesTo, std::string_view endpoint,
                         std::string_view xaddr);
std::string resolveMatches(std::string_view relatesTo, std::string_view endpoint,
                           std::string_view xaddr);
std::string hello(std::string_view endpoint, std::string_view xaddr);
std::string bye(std::string_view endpoint);

}  // namespace kestrel::onvif
