#include "gui/MyApp.h"

// The toolkit's entry point; the application object is registered in MyApp.cpp.
wxIMPLEMENT_WXWIN_MAIN;
