// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/onvif/services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <ranges>

#include "protocol/wire.h"
#include "tools/onvif/soap.h"

namespace kestrel::onvif {

namespace {

// Answers the ONVIF device, media and PTZ services' SOAP requests for the bridge's cameras. answer
// parses the body and, when a TokenChecker is given, checks the UsernameToken for every operation
// except the device service's GetSystemDateAndTime. It then hands the request to deviceAnswer,
// mediaAnswer or ptzAnswer by service. Each camera gets one profile per entry of
// protocol::kStreamSizes, with tokens built from cameraToken; profileNamed and ptzCamera turn a
// token back into a camera index. A pan or tilt request is not carried out here: ptzAnswer returns
// it as a PtzMove in the Answer, and faults carry a refusal text beside the SOAP body.
constexpr std::string_view kTranslationSpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
constexpr std::string_view kVelocitySpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";

// The camera's frame rate as the profiles state it; the camera sets its own.
constexpr int kFrameRate = 30;

// Only the text is escaped, since the names are constants from this file.
std::string element(std::string_view name, std::string_view text) {
    // Appended piece by piece: GCC 12 at -O3 takes "<" + name for an overlapping copy.
    std::string out;
    out.append("<").append(name).append(">").append(escaped(text));
    out.append("</").append(name).append(">");
    return out;
}

std::string number(long value) {
    return std::to_string(value);
}

// Status 200, with no move and an empty refusal.
Answer ok(const std::string& body) {
    return {200, envelope(body), std::nullopt, {}};
}

// The fault body goes to the client, and the reason is kept as the refusal text too. answer
// replaces that text for authorization failures.
Answer refused(int status, std::string_view code, std::string_view subcode,
               std::string_view reason) {
    return {status, fault(code, subcode, reason), std::nullopt, std::string(reason)};
}

// Bad arguments get status 400 with the InvalidArgVal subcode.
Answer invalid(std::string_view reason) {
    return refused(400, "Sender", "ter:InvalidArgVal", reason);
}

// A camera named front and a size named s give front_s, and an unnamed camera gives camera_s. Two
// unnamed cameras therefore share tokens, and profileNamed finds the first.
std::string profileToken(const Camera& camera, const protocol::StreamSize& size) {
    return cameraToken(camera) + "_" + std::string(size.name);
}

// Both axes of the generic spaces span -1 to 1, the same range unitValue accepts.
std::string range() {
    return "<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
           "<tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange>";
}

// The camera's one source configuration is shared by every one of its profiles, hence a UseCount
// equal to the number of stream sizes. Its bounds are those of kStreamSizes.back(), which this
// file treats as the largest size.
std::string sourceConfiguration(const Camera& camera) {
    const std::string token = cameraToken(camera);
    const auto& largest = protocol::kStreamSizes.back();
    return "<tt:Name>" + escaped(token) + " source</tt:Name><tt:UseCount>" +
           number(static_cast<long>(protocol::kStreamSizes.size())) +
           "</tt:UseCount><tt:SourceToken>" + escaped(token) +
           R"(</tt:SourceToken><tt:Bounds x="0" y="0" width=")" + number(largest.width) +
           R"(" height=")" + number(largest.height) + R"("/>)";
}

std::string encoderConfiguration(const Camera& camera, const protocol::StreamSize& size) {
    return "<tt:Name>" + escaped(profileToken(camera, size)) +
           " JPEG</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>JPEG</tt:Encoding>"
           "<tt:Resolution><tt:Width>" +
           number(size.width) + "</tt:Width><tt:Height>" + number(size.height) +
           "</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl>"
           "<tt:FrameRateLimit>" +
           number(kFrameRate) +
           "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
           "<tt:BitrateLimit>0</tt:BitrateLimit></tt:RateControl><tt:Multicast><tt:Address>"
           "<tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
           "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
           "</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>";
}

// Shared by all of the camera's profiles, like the source configuration. The node token is the
// same cameraToken plus _ptz that names the configuration, and ptzCamera accepts it for either.
std::string ptzConfiguration(const Camera& camera) {
    const std::string token = cameraToken(camera);
    return "<tt:Name>" + escaped(token) + " pan and tilt</tt:Name><tt:UseCount>" +
           number(static_cast<long>(protocol::kStreamSizes.size())) +
           "</tt:UseCount><tt:NodeToken>" + escaped(token) +
           "_ptz</tt:NodeToken><tt:DefaultRelativePanTiltTranslationSpace>" +
           std::string(kTranslationSpace) +
           "</"
           "tt:DefaultRelativePanTiltTranslationSpace><tt:DefaultContinuousPanTiltVelocitySpace>" +
           std::string(kVelocitySpace) +
           "</tt:DefaultContinuousPanTiltVelocitySpace><tt:DefaultPTZTimeout>PT5S"
           "</tt:DefaultPTZTimeout><tt:PanTiltLimits><tt:Range><tt:URI>" +
           std::string(kTranslationSpace) + "</tt:URI>" + range() +
           "</tt:Range></tt:PanTiltLimits>";
}

// The parameter `element` hides the element helper inside this function, so the tags here are
// built by hand. Nested tokens use fixed suffixes: the camera token plus _source and _ptz, and the
// profile token plus _jpeg.
std::string profile(const Camera& camera, const protocol::StreamSize& size,
                    std::string_view element) {
    const std::string token = cameraToken(camera);
    const std::string profile = profileToken(camera, size);
    return "<" + std::string(element) + R"( token=")" + escaped(profile) + R"(" fixed="true">)" +
           "<tt:Name>" + escaped(profile) + "</tt:Name>" + "<tt:VideoSourceConfiguration token=\"" +
           escaped(token) + "_source\">" + sourceConfiguration(camera) +
           "</tt:VideoSourceConfiguration>" + "<tt:VideoEncoderConfiguration token=\"" +
           escaped(profile) + "_jpeg\">" + encoderConfiguration(camera, size) +
           "</tt:VideoEncoderConfiguration>" + "<tt:PTZConfiguration token=\"" + escaped(token) +
           "_ptz\">" + ptzConfiguration(camera) + "</tt:PTZConfiguration></" +
           std::string(element) + ">";
}

// Reports no presets and a fixed home position, and both supported spaces use the same -1 to 1
// range.
std::string node(const Camera& camera, std::string_view element) {
    const std::string token = cameraToken(camera) + "_ptz";
    return "<" + std::string(element) + " token=\"" + escaped(token) +
           R"(" FixedHomePosition="true"><tt:Name>)" + escaped(token) +
           "</tt:Name><tt:SupportedPTZSpaces><tt:RelativePanTiltTranslationSpace><tt:URI>" +
           std::string(kTranslationSpace) + "</tt:URI>" + range() +
           "</tt:RelativePanTiltTranslationSpace><tt:ContinuousPanTiltVelocitySpace><tt:URI>" +
           std::string(kVelocitySpace) + "</tt:URI>" + range() +
           "</tt:ContinuousPanTiltVelocitySpace></tt:SupportedPTZSpaces>"
           "<tt:MaximumNumberOfPresets>0</tt:MaximumNumberOfPresets>"
           "<tt:HomeSupported>true</tt:HomeSupported></" +
           std::string(element) + ">";
}

std::string dateTime(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // gmtime_r fills UTC fields. tm_year counts from 1900 and tm_mon from 0, which the additions
    // below correct.
    gmtime_r(&seconds, &utc);
    return "<tt:UTCDateTime><tt:Time><tt:Hour>" + number(utc.tm_hour) + "</tt:Hour><tt:Minute>" +
           number(utc.tm_min) + "</tt:Minute><tt:Second>" + number(utc.tm_sec) +
           "</tt:Second></tt:Time><tt:Date><tt:Year>" + number(utc.tm_year + 1900) +
           "</tt:Year><tt:Month>" + number(utc.tm_mon + 1) + "</tt:Month><tt:Day>" +
           number(utc.tm_mday) + "</tt:Day></tt:Date></tt:UTCDateTime>";
}

// The camera and stream size of a profile token; nothing for another token.
struct ProfileOf {
    std::size_t camera;
    protocol::StreamSize size;
};

// Tries every camera with every stream size until the built token equals the asked one. The cost
// grows with cameras times sizes, and the first match wins.
std::optional<ProfileOf> profileNamed(const std::vector<Camera>& cameras, std::string_view token) {
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        for (const protocol::StreamSize& size : protocol::kStreamSizes) {
            if (profileToken(cameras[i], size) == token) {
                return ProfileOf{i, size};
            }
        }
    }
    return std::nullopt;
}

// The camera a token of the PTZ service names: a profile's, a configuration's or a node's.
std::optional<std::size_t> ptzCamera(const std::vector<Camera>& cameras, std::string_view token) {
    // Profile tokens are tried first, then the bare cameraToken plus _ptz, which names both the
    // node and the configuration.
    if (const auto profile = profileNamed(cameras, token)) {
        return profile->camera;
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (token == cameraToken(cameras[i]) + "_ptz") {
            return i;
        }
    }
    return std::nullopt;
}

// A number of the generic spaces, -1 to 1; nothing for one that is not.
std::optional<double> unitValue(const std::optional<std::string>& text) {
    if (!text) {
        return 0.0;  // an axis not given does not move
    }
    char* end = nullptr;
    // strtod skips leading whitespace, but the end pointer must reach the terminating null. So 0.5
    // passes, while 0.5x, 2 or nan fail.
    const double value = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || *end != '\0' || !std::isfinite(value) || value < -1.0 ||
        value > 1.0) {
        return std::nullopt;
    }
    return value;
}

int stepsOf(double value) {
    if (value == 0.0) {
        return 0;
    }
    // Rounds value times kStepsPerUnit but never below one step. A non-zero value whose product
    // rounds to 0 still moves one step in its direction.
    const int steps = std::max(1, static_cast<int>(std::lround(std::fabs(value) * kStepsPerUnit)));
    return value > 0 ? steps : -steps;
}

// Only the sign matters: a continuous move's speed from -1 to 1 becomes a direction of -1, 0 or 1.
int directionOf(double value) {
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

Answer deviceAnswer(const SoapRequest& request, const Device& device,
                    const std::vector<Camera>& cameras, std::chrono::system_clock::time_point now) {
    const std::string& operation = request.operation();
    // Each service address is the service root plus its fixed path; GetCapabilities and
    // GetServices report these same addresses.
    const std::string deviceUrl = device.serviceRoot + std::string(kDevicePath);
    const std::string media = device.serviceRoot + std::string(kMediaPath);
    const std::string ptz = device.serviceRoot + std::string(kPtzPath);
    if (operation == "GetSystemDateAndTime") {
        return ok(
            "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
            "<tt:DateTimeType>Manual</tt:DateTimeType>"
            "<tt:DaylightSavings>false</tt:DaylightSavings>"
            "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>" +
            dateTime(now) + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    }
    // The serial number reported is the service root itself.
    if (operation == "GetDeviceInformation") {
        return ok(
            "<tds:GetDeviceInformationResponse>" + element("tds:Manufacturer", "Pellworth") +
            element("tds:Model", "Kestrel") + element("tds:FirmwareVersion", device.firmware) +
            element("tds:SerialNumber", device.serviceRoot) +
            element("tds:HardwareId", "Kestrel bridge") + "</tds:GetDeviceInformationResponse>");
    }
    if (operation == "GetCapabilities") {
        return ok("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device>" +
                  element("tt:XAddr", deviceUrl) + "</tt:Device><tt:Media>" +
                  element("tt:XAddr", media) +
                  "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
                  "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
                  "</tt:StreamingCapabilities></tt:Media><tt:PTZ>" +
                  element("tt:XAddr", ptz) +
                  "</tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>");
    }
    if (operation == "GetServices") {
        std::string services;
        // All three services are listed with version 2.0, whatever their namespace.
        for (const auto& [space, address] :
             {std::pair{"http://www.onvif.org/ver10/device/wsdl", deviceUrl},
              std::pair{"http://www.onvif.org/ver10/media/wsdl", media},
              std::pair{"http://www.onvif.org/ver20/ptz/wsdl", ptz}}) {
            services += "<tds:Service>" + element("tds:Namespace", space) +
                        element("tds:XAddr", address) +
                        "<tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version>"
                        "</tds:Service>";
        }
        return ok("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>");
    }
    // Each scope is reported as Fixed, in deviceScopes order.
    if (operation == "GetScopes") {
        std::string scopes;
        for (const std::string& scope : deviceScopes()) {
            scopes += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>" +
                      element("tt:ScopeItem", scope) + "</tds:Scopes>";
        }
        return ok("<tds:GetScopesResponse>" + scopes + "</tds:GetScopesResponse>");
    }
    if (operation == "GetHostname") {
        return ok(
            "<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false"
            "</tt:FromDHCP><tt:Name>kestrel</tt:Name></tds:HostnameInformation>"
            "</tds:GetHostnameResponse>");
    }
    (void)cameras;
    // Every other device operation gets an ActionNotSupported fault with status 400.
    return refused(400, "Receiver", "ter:ActionNotSupported",
                   "The device service has no " + operation + ".");
}

Answer mediaAnswer(const SoapRequest& request, const std::vector<Camera>& cameras) {
    const std::string& operation = request.operation();
    if (operation == "GetProfiles") {
        std::string profiles;
        // Largest first: clients take the first profile as a camera's main stream.
        for (const Camera& camera : cameras) {
            // Counts i down from the size with the test i-- > 0, which stops before an unsigned
            // wrap. With three sizes it visits 2, 1 and 0.
            for (std::size_t i = protocol::kStreamSizes.size(); i-- > 0;) {
                profiles += profile(camera, protocol::kStreamSizes.at(i), "trt:Profiles");
            }
        }
        return ok("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
    }
    if (operation == "GetVideoSources") {
        std::string sources;
        // A video source reports the largest stream size as its resolution.
        const auto& largest = protocol::kStreamSizes.back();
        for (const Camera& camera : cameras) {
            sources += "<trt:VideoSources token=\"" + escaped(cameraToken(camera)) +
                       "\"><tt:Framerate>" + number(kFrameRate) +
                       "</tt:Framerate><tt:Resolution><tt:Width>" + number(largest.width) +
                       "</tt:Width><tt:Height>" + number(largest.height) +
                       "</tt:Height></tt:Resolution></trt:VideoSources>";
        }
        return ok("<trt:GetVideoSourcesResponse>" + sources + "</trt:GetVideoSourcesResponse>");
    }
    if (operation == "GetVideoSourceConfigurations") {
        std::string configurations;
        for (const Camera& camera : cameras) {
            configurations += "<trt:Configurations token=\"" + escaped(cameraToken(camera)) +
                              "_source\">" + sourceConfiguration(camera) + "</trt:Configurations>";
        }
        return ok("<trt:GetVideoSourceConfigurationsResponse>" + configurations +
                  "</trt:GetVideoSourceConfigurationsResponse>");
    }
    if (operation == "GetVideoEncoderConfigurations") {
        std::string configurations;
        for (const Camera& camera : cameras) {
            for (const protocol::StreamSize& size : protocol::kStreamSizes) {
                configurations += "<trt:Configurations token=\"" +
                                  escaped(profileToken(camera, size)) + "_jpeg\">" +
                                  encoderConfiguration(camera, size) + "</trt:Configurations>";
            }
        }
        return ok("<trt:GetVideoEncoderConfigurationsResponse>" + configurations +
                  "</trt:GetVideoEncoderConfigurationsResponse>");
    }
    // The token is looked up for every remaining operation, but only the three checked next need
    // it. For any other operation, chosen goes unused and the request falls through to the fault.
    const std::string token = request.text("ProfileToken").value_or("");
    const auto chosen = profileNamed(cameras, token);
    if (operation == "GetProfile" || operation == "GetStreamUri" || operation == "GetSnapshotUri") {
        if (!chosen) {
            return invalid("There is no profile " + token + ".");
        }
    }
    if (operation == "GetProfile") {
        return ok("<trt:GetProfileResponse>" +
                  profile(cameras[chosen->camera], chosen->size, "trt:Profile") +
                  "</trt:GetProfileResponse>");
    }
    // chosen holds a value here, because the check above returned for a missing profile. The
    // response element is named from the operation, such as GetSnapshotUriResponse.
    if (operation == "GetStreamUri" || operation == "GetSnapshotUri") {
        const Camera& camera = cameras[chosen->camera];
        const bool stream = operation == "GetStreamUri";
        // An empty rtspUrl is taken to mean the RTSP server is off; snapshotUrl gets no such
        // check.
        if (stream && camera.rtspUrl.empty()) {
            return refused(400, "Receiver", "ter:ActionNotSupported",
                           "The bridge's RTSP server is off.");
        }
        return ok("<trt:" + operation + "Response><trt:MediaUri>" +
                  element("tt:Uri", stream ? camera.rtspUrl : camera.snapshotUrl) +
                  "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                  "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                  "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:" +
                  operation + "Response>");
    }
    return refused(400, "Receiver", "ter:ActionNotSupported",
                   "The media service has no " + operation + ".");
}

Answer ptzAnswer(const SoapRequest& request, const std::vector<Camera>& cameras,
                 std::chrono::system_clock::time_point now) {
    const std::string& operation = request.operation();
    // GetNodes and GetConfigurations list every camera and need no token.
    if (operation == "GetNodes") {
        std::string nodes;
        for (const Camera& camera : cameras) {
            nodes += node(camera, "tptz:PTZNode");
        }
        return ok("<tptz:GetNodesResponse>" + nodes + "</tptz:GetNodesResponse>");
    }
    if (operation == "GetConfigurations") {
        std::string configurations;
        for (const Camera& camera : cameras) {
            configurations += "<tptz:PTZConfiguration token=\"" + escaped(cameraToken(camera)) +
                              "_ptz\">" + ptzConfiguration(camera) + "</tptz:PTZConfiguration>";
        }
        return ok("<tptz:GetConfigurationsResponse>" + configurations +
                  "</tptz:GetConfigurationsResponse>");
    }
    // ProfileToken wins over NodeToken, which wins over PTZConfigurationToken. value_or evaluates
    // all three lookups each time.
    const std::string token =
        request.text("ProfileToken")
            .value_or(request.text("NodeToken")
                          .value_or(request.text("PTZConfigurationToken").value_or("")));
    const auto camera = ptzCamera(cameras, token);
    if (!camera) {
        return invalid("There is no profile, node or configuration " + token + ".");
    }
    const Camera& chosen = cameras[*camera];
    if (operation == "GetNode") {
        return ok("<tptz:GetNodeResponse>" + node(chosen, "tptz:PTZNode") +
                  "</tptz:GetNodeResponse>");
    }
    if (operation == "GetConfiguration") {
        return ok("<tptz:GetConfigurationResponse><tptz:PTZConfiguration token=\"" +
                  escaped(cameraToken(chosen)) + "_ptz\">" + ptzConfiguration(chosen) +
                  "</tptz:PTZConfiguration></tptz:GetConfigurationResponse>");
    }
    if (operation == "GetStatus") {
        // The status reflects only the camera's moving flag.
        const std::string status = chosen.moving ? "MOVING" : "IDLE";
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        // A stamp in the form YYYY-MM-DDTHH:MM:SSZ needs 20 characters plus the null, within the
        // 32 here.
        std::array<char, 32> stamp{};
        (void)std::strftime(stamp.data(), stamp.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
        return ok("<tptz:GetStatusResponse><tptz:PTZStatus><tt:MoveStatus><tt:PanTilt>" + status +
                  "</tt:PanTilt></tt:MoveStatus>" + element("tt:UtcTime", stamp.data()) +
                  "</tptz:PTZStatus></tptz:GetStatusResponse>");
    }
    PtzMove move;
    move.camera = *camera;
    if (operation == "RelativeMove" || operation == "ContinuousMove") {
        const bool relative = operation == "RelativeMove";
        const char* space = relative ? "Translation" : "Velocity";
        // A Zoom x that parses to anything but zero is refused. A missing Zoom, or one that strtod
        // cannot read, counts as zero.
        if (const auto zoom = request.attribute("Zoom", "x");
            zoom && std::strtod(zoom->c_str(), nullptr) != 0.0) {
            return invalid("The camera has no zoom.");
        }
        // RelativeMove needs a Translation element and ContinuousMove a Velocity element before
        // PanTilt's x and y are read.
        if (!request.text(space)) {
            return invalid(std::string("The request has no ") + space + ".");
        }
        const auto x = unitValue(request.attribute("PanTilt", "x"));
        const auto y = unitValue(request.attribute("PanTilt", "y"));
        if (!x || !y) {
            return invalid("Pan and tilt are numbers from -1 to 1.");
        }
        // A relative move becomes signed step counts per axis. A continuous move becomes a
        // direction per axis, with an optional timeout.
        if (relative) {
            move.kind = PtzMove::Kind::Steps;
            move.pan = stepsOf(*x);
            move.tilt = stepsOf(*y);
        } else {
            move.kind = PtzMove::Kind::Continuous;
            move.pan = directionOf(*x);
            move.tilt = directionOf(*y);
            // Without a Timeout, the move's timeout keeps PtzMove's default. A malformed one
            // refuses the whole request.
            if (const auto timeout = request.text("Timeout")) {
                const auto parsed = parseDuration(*timeout);
                if (!parsed) {
                    return invalid("The timeout is no duration: " + *timeout + ".");
                }
                move.timeout = *parsed;
            }
        }
    } else if (operation == "Stop") {
        move.kind = PtzMove::Kind::Stop;
    } else if (operation == "GotoHomePosition") {
        move.kind = PtzMove::Kind::Home;
    } else {
        return refused(400, "Receiver", "ter:ActionNotSupported",
                       "The camera has no " + operation + ": it moves by steps, from where it is.");
    }
    // The response body is empty, and the move rides in answer.move for the caller to perform.
    Answer answer = ok("<tptz:" + operation + "Response/>");
    answer.move = move;
    return answer;
}

// Asked before any user is known: what a client needs to set its clock to the device's.
bool openToAll(Service service, const std::string& operation) {
    // Only the device service's GetSystemDateAndTime passes without a token. Every other
    // operation, on any service, is checked whenever a checker is given.
    return service == Service::Device && operation == "GetSystemDateAndTime";
}

}  // namespace

const std::vector<std::string>& deviceScopes() {
    // Built once on first call and kept for the program's life. The same order appears in
    // GetScopes and in discovery's scope list.
    static const std::vector<std::string> scopes{
        "onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/video_encoder",
        "onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/name/Kestrel",
        "onvif://www.onvif.org/hardware/Kestrel"};
    return scopes;
}

std::string cameraToken(const Camera& camera) {
    // An empty name becomes camera, so every token built from it is non-empty.
    return camera.name.empty() ? "camera" : camera.name;
}

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
    // PnDTnHnMn.nS, the parts after P optional; days and larger are taken as no timeout a camera
    // would want.
    if (!text.starts_with("PT")) {
        return std::nullopt;
    }
    text.remove_prefix(2);
    double total = 0;
    bool any = false;
    while (!text.empty()) {
        std::size_t at = 0;
        // Reads a run of digits and dots, which must be non-empty and followed by a unit letter;
        // PT5 and PTS both fail here.
        while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) {
            ++at;
        }
        if (at == 0 || at == text.size()) {
            return std::nullopt;
        }
        const double value = std::strtod(std::string(text.substr(0, at)).c_str(), nullptr);
        const char unit = text[at];
        // Units may repeat and come in any order: PT1M30.5S gives 60 + 30.5 = 90.5 s, and PT5S5S
        // gives 10 s.
        if (unit == 'H') {
            total += value * 3600;
        } else if (unit == 'M') {
            total += value * 60;
        } else if (unit == 'S') {
            total += value;
        } else {
            return std::nullopt;
        }
        any = true;
        text.remove_prefix(at + 1);
    }
    // PT alone has no parts and fails, as does anything over 24 hours. Seconds are rounded to
    // whole milliseconds, so PT0.0004S gives 0 ms.
    if (!any || total > 24.0 * 3600) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::lround(total * 1000));
}

Answer answer(Service service, std::string_view body, const Device& device,
              const std::vector<Camera>& cameras, TokenChecker* checker,
              std::chrono::system_clock::time_point now) {
    std::string problem;
    const auto request = SoapRequest::parse(body, problem);
    if (!request) {
        // A body that is not SOAP gets a WellFormed fault carrying the parser's problem text.
        return refused(400, "Sender", "ter:WellFormed", "The request is refused: " + problem + ".");
    }
    // With no checker, every operation is open.
    if (checker != nullptr && !openToAll(service, request->operation())) {
        const std::string why = request->token() ? checker->check(*request->token(), now)
                                                 : std::string("it has no UsernameToken");
        if (!why.empty()) {
            // The client sees only the fixed text. refusal holds the operation and the checker's
            // reason, such as GetProfiles refused: it has no UsernameToken.
            Answer answer = refused(400, "Sender", "ter:NotAuthorized", "Sender not authorized");
            answer.refusal = request->operation() + " refused: " + why;
            return answer;
        }
    }
    // The service chosen by the caller decides which operations are known, so an operation name
    // sent to the wrong service is refused there.
    switch (service) {
        case Service::Device:
            return deviceAnswer(*request, device, cameras, now);
        case Service::Media:
            return mediaAnswer(*request, cameras);
        case Service::Ptz:
            return ptzAnswer(*request, cameras, now);
    }
    // Reached only for a Service value outside the three cases, and returns a value-initialized
    // Answer.
    return {};
}

}  // namespace kestrel::onvif
