/*
 * Builds the program icon from the embedded PNG bytes, adding the PNG image handler first when
 * none is registered yet.
 */
#include "gui/AppIcon.h"

#include <wx/bitmap.h>
#include <wx/image.h>

#include "CorvaneIconData.h"

wxIcon CorvaneIcon()
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    const wxBitmap bitmap = wxBitmap::NewFromPNGData(kCorvaneIconPng, kCorvaneIconPngSize);
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}
