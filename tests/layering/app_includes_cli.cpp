// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: the window and kestrel-cli are front ends side by side; what they share lives
// in camera/.
#include "tools/cli/runner.h"
