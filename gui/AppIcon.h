#pragma once

#include <wx/icon.h>

// The program's icon, decoded from the PNG data built into the executable. Every window
// and the About box use it.
wxIcon CorvaneIcon();
