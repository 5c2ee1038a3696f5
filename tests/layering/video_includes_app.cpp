// Must not compile: no core library may reach the window.
#include "app/Unit1.h"
