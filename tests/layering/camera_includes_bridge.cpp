// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: the camera session is below every front end and never reaches the bridge.
#include "tools/bridge/bridge.h"
