// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: protocol/ is pure and may not reach the socket layer.
#include "connection/socket.h"
