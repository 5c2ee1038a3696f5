// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: video/ is below the camera session.
#include "camera/session.h"
