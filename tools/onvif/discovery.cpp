// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/onvif/discovery.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <vector>

#include "tools/onvif/services.h"
#include "tools/onvif/soap.h"

namespace kestrel::onvif {

namespace {

// Reads WS-Discovery Probe and Resolve datagrams and writes the SOAP answers and announcements.
// readDiscovery parses a datagram with SoapRequest and keeps it only if it is a Probe this device
// meets (typesMet and scopesMet, both built on words) or a Resolve of this device's own endpoint.
// Every outgoing text goes through message, which wraps a body, mostly from description, in an
// envelope headed by a fresh newMessageId. endpointFor and newMessageId both format sixteen bytes
// with uuidText: the first from a SHA-1 of a seed, the second from a per-thread random generator.
constexpr std::string_view kDiscoverySpace = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr std::string_view kTypes = "dn:NetworkVideoTransmitter tds:Device";

// Overwrites the UUID version and variant bits before formatting. With version 5, a byte 6 of 0x12
// becomes (0x12 & 0x0F) | 0x50 = 0x52, and a byte 8 of 0xFF becomes (0xFF & 0x3F) | 0x80 = 0xBF.
// Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex groups.
std::string uuidText(std::array<std::uint8_t, 16> bytes, unsigned version) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | (version << 4U));
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
    std::string text = "urn:uuid:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        std::array<char, 3> hex{};
        (void)std::snprintf(hex.data(), hex.size(), "%02x", bytes[i]);
        text += hex.data();
    }
    return text;
}

// Splits on spaces, tabs and line ends, skipping runs of them. Empty or all-blank text gives no
// words, so typesMet and scopesMet then report a match.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = text.find_first_of(" \t\r\n", start);
        found.push_back(text.substr(start, end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return found;
}

// Whether each type asked for is one of the device's, by its local name.
bool typesMet(std::string_view asked) {
    for (const std::string_view type : words(asked)) {
        // When a type has no prefix, find returns npos and npos + 1 wraps to 0, so the whole word
        // is compared. The namespace prefix itself is never checked.
        const std::string_view local = type.substr(type.find(':') + 1);
        if (local != "NetworkVideoTransmitter" && local != "Device") {
            return false;
        }
    }
    return true;
}

// Whether each scope asked for begins one of the device's (the usual way of matching).
bool scopesMet(std::string_view asked) {
    for (const std::string_view scope : words(asked)) {
        bool met = false;
        for (const std::string& ours : deviceScopes()) {
            met = met || std::string_view(ours).starts_with(scope);
        }
        if (!met) {
            return false;
        }
    }
    return true;
}

std::string message(std::string_view action, std::string_view relatesTo, std::string_view to,
                    std::string_view body) {
    std::string out =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope")"
        R"( xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
        R"( xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery")"
        R"( xmlns:dn="http://www.onvif.org/ver10/network/wsdl")"
        R"( xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Header><wsa:MessageID>)" +
        newMessageId() + "</wsa:MessageID>";
    // Hello and Bye pass an empty relatesTo and so carry no RelatesTo header.
    if (!relatesTo.empty()) {
        out += "<wsa:RelatesTo>" + escaped(relatesTo) + "</wsa:RelatesTo>";
    }
    // The action is the discovery namespace plus the name, such as .../discovery/ProbeMatches.
    // `to` and `body` go in unescaped, so callers escape what they put in the body.
    out += "<wsa:To>" + std::string(to) + "</wsa:To><wsa:Action>" + std::string(kDiscoverySpace) +
           "/" + std::string(action) + "</wsa:Action></s:Header><s:Body>" + std::string(body) +
           "</s:Body></s:Envelope>";
    return out;
}

std::string scopeList() {
    std::string list;
    for (const std::string& scope : deviceScopes()) {
        list += (list.empty() ? "" : " ") + scope;
    }
    return list;
}

// What a match and an announcement say of the device.
std::string description(std::string_view endpoint, std::string_view xaddr) {
    // The endpoint, scope list and address are escaped, while kTypes is written as it stands.
    return "<wsa:EndpointReference><wsa:Address>" + escaped(endpoint) +
           "</wsa:Address></wsa:EndpointReference><d:Types>" + std::string(kTypes) +
           "</d:Types><d:Scopes>" + escaped(scopeList()) + "</d:Scopes><d:XAddrs>" +
           escaped(xaddr) + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>";
}

// Answers are addressed to the anonymous role, while Hello and Bye go to kToAll.
constexpr std::string_view kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr std::string_view kToAll = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";

}  // namespace

std::optional<DiscoveryRequest> readDiscovery(std::string_view datagram,
                                              std::string_view endpoint) {
    std::string problem;
    // A datagram that is not well-formed SOAP is dropped silently, and the parse problem is not
    // reported.
    const auto request = SoapRequest::parse(datagram, problem);
    if (!request) {
        return std::nullopt;
    }
    DiscoveryRequest read;
    // A missing MessageID header leaves messageId empty, and an answer built from it then has no
    // RelatesTo.
    read.messageId = request->headerText("MessageID").value_or("");
    if (request->operation() == "Probe") {
        if (!typesMet(request->text("Types").value_or("")) ||
            !scopesMet(request->text("Scopes").value_or(""))) {
            return std::nullopt;
        }
        read.kind = DiscoveryRequest::Kind::Probe;
        return read;
    }
    // A Resolve without an Address gives nullopt from text, which compares unequal to any
    // endpoint, so it is dropped.
    if (request->operation() == "Resolve" && request->text("Address") == endpoint) {
        read.kind = DiscoveryRequest::Kind::Resolve;
        return read;
    }
    return std::nullopt;
}

std::string endpointFor(std::string_view seed) {
    sha1_ctx context{};
    nettle_sha1_init(&context);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
    nettle_sha1_update(&context, seed.size(), reinterpret_cast<const std::uint8_t*>(seed.data()));
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
    nettle_sha1_digest(&context, digest.size(), digest.data());
    std::array<std::uint8_t, 16> bytes{};
    // Keeps the first 16 of the 20 digest bytes, and uuidText then overwrites the version and
    // variant bits. The same seed therefore always yields the same address.
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    return uuidText(bytes, 5);
}

std::string newMessageId() {
    // Seeded once per thread from random_device, so IDs made on different threads come from
    // separate generators.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t value = random();
        for (std::size_t j = 0; j < 8; ++j) {
            // Each 64-bit draw fills eight bytes, lowest byte first, so two draws fill all
            // sixteen.
            bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
        }
    }
    return uuidText(bytes, 4);
}

std::string probeMatches(std::string_view relatesTo, std::string_view endpoint,
                         std::string_view xaddr) {
    // probeMatches and resolveMatches differ only in their element names and action; both describe
    // the device in full.
    return message("ProbeMatches", relatesTo, kAnonymous,
                   "<d:ProbeMatches><d:ProbeMatch>" + description(endpoint, xaddr) +
                       "</d:ProbeMatch></d:ProbeMatches>");
}

std::string resolveMatches(std::string_view relatesTo, std::string_view endpoint,
                           std::string_view xaddr) {
    return message("ResolveMatches", relatesTo, kAnonymous,
                   "<d:ResolveMatches><d:ResolveMatch>" + description(endpoint, xaddr) +
                       "</d:ResolveMatch></d:ResolveMatches>");
}

std::string hello(std::string_view endpoint, std::string_view xaddr) {
    return message("Hello", {}, kToAll, "<d:Hello>" + description(endpoint, xaddr) + "</d:Hello>");
}

std::string bye(std::string_view endpoint) {
    return message("Bye", {}, kToAll,
                   "<d:Bye><wsa:EndpointReference><wsa:Address>" + escaped(endpoint) +
                       "</wsa:Address></wsa:EndpointReference></d:Bye>");
}

}  // namespace kestrel::onvif
