#pragma once

#include <wx/defs.h>

// Identifiers of the windows' menu items and controls. The exit and about items use the
// toolkit's wxID_EXIT and wxID_ABOUT.
enum {
    ID_EditPreferences = wxID_HIGHEST + 1,  // 6000
    ID_OpenPlan,
    ID_LoadSource,
    ID_Calculate,
    ID_PrintPDF,
    ID_RemovePoint,
    ID_EditPlanPath,
    ID_EditReportPath,
    ID_ChangeThreshold,
    ID_NewSource,
    ID_RemoveSource,
    ID_UpdateSource,
    ID_AddSource,  // 6012
};
