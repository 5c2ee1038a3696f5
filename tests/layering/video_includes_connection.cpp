// Must compile: video/ links the socket layer, so the probes fail for the layering alone.
#include "connection/socket.h"
