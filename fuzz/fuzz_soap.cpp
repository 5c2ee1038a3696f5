// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// What anyone on the network may send the camera services: arbitrary bytes as a request to each
// of the three services (with a user to check tokens against, and without) and as a discovery
// datagram. Nothing may crash, and every answer must be a SOAP envelope that parses.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/onvif/discovery.h"
#include "tools/onvif/services.h"
#include "tools/onvif/soap.h"

namespace o = kestrel::onvif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as text
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const o::Device device{"0.1.0", "http://127.0.0.1:8080"};
    const std::vector<o::Camera> cameras{{"", "rtsp://127.0.0.1:8554/stream", "http://x/", false},
                                         {"garden", "", "http://x/garden", true}};
    static o::TokenChecker checker("vms", "s3cret-pass");
    const auto now = std::chrono::system_clock::now();
    for (const o::Service service : {o::Service::Device, o::Service::Media, o::Service::Ptz}) {
        for (o::TokenChecker* asked : {&checker, static_cast<o::TokenChecker*>(nullptr)}) {
            const o::Answer answer = o::answer(service, text, device, cameras, asked, now);
            std::string problem;
            if (!o::SoapRequest::parse(answer.body, problem)) {
                std::abort();  // an answer that is no SOAP: something unescaped went through
            }
        }
    }
    (void)o::readDiscovery(text, o::endpointFor("fuzz"));
    return 0;
}
