#ifndef VINTRAL_H
#define VINTRAL_H

#include <wchar.h>

#include "morvaneext/export.h"

/* File-open and file-save dialogs, a message box and a yes/no box.
   Dialog results: 0 chosen, 2 cancelled or failed. Boxes: 3 when the box cannot be shown.
   Texts hold Unicode scalar values only: a text with a surrogate or a value above U+10FFFF
   (in a filter too) is refused, nothing is shown, and the dialog answers 2, a box 3. */
MRV_API int VTL_FileOpenDialog(const wchar_t* title, const wchar_t* initialPath, wchar_t* output,
                               int maxChars, const wchar_t* filter);
MRV_API int VTL_FileSaveDialog(const wchar_t* title, const wchar_t* initialName, wchar_t* output,
                               int maxChars, const wchar_t* filter);
MRV_API int VTL_MessageBox(const wchar_t* caption, const wchar_t* text, int kind);
MRV_API int VTL_YesNoDialog(const wchar_t* caption, const wchar_t* text, int unused, unsigned char* yes);

#endif
