// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must compile: video/ links the socket layer, so the probes fail for the layering alone.
#include "connection/socket.h"
