// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: no core library may reach the window.
#include "app/Unit1.h"
