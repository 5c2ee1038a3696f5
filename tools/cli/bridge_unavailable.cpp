#include "tools/cli/bridge.h"

#include "tools/cli/cli.h"

// Builds without an HTTP library (so far the Windows one) have no bridge.

namespace kestrel::cli {

int runServe(CameraSession& /*session*/, const ServeCommand& /*command*/,
             const Reporter& reporter) {
    reporter.message("serve is not part of this build.");
    return kExitFailure;
}

}  // namespace kestrel::cli
