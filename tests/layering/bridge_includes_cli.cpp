// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: the bridge is used by kestrel-cli, never the other way round.
#include "tools/cli/options.h"
