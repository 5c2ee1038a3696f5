// Must not compile: protocol/ is pure and may not reach the socket layer.
#include "connection/socket.h"
