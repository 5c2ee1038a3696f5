// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must compile: the bridge drives the camera session, so the probes above fail for the layering
// alone.
#include "camera/session.h"
