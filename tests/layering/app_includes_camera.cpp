// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must compile: the window drives the camera session.
#include "camera/session.h"
