#pragma once
// `kestrel-cli serve`: the camera shared over HTTP. One thread owns the camera session and runs
// the stream while anyone watches; the HTTP server's threads hand it commands and take the frames
// it publishes, byte for byte as received.

#include "tools/cli/options.h"
#include "tools/cli/session.h"

namespace kestrel::cli {

// Serves until the user interrupts (exit 130) or the camera fails (exit 1, with the window's
// message). The session is logged on.
int runServe(CameraSession& session, const ServeCommand& command, const Reporter& reporter);

}  // namespace kestrel::cli
