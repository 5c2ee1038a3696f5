// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: the camera session is below every front end and never reaches the window.
#include "app/Unit1.h"
