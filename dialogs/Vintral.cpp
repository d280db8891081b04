#include "Vintral.h"

MRV_API int VTL_FileOpenDialog(const wchar_t*, const wchar_t*, wchar_t*, int, const wchar_t*) { return 2; }
MRV_API int VTL_FileSaveDialog(const wchar_t*, const wchar_t*, wchar_t*, int, const wchar_t*) { return 2; }
MRV_API int VTL_MessageBox(const wchar_t*, const wchar_t*, int) { return 3; }
MRV_API int VTL_YesNoDialog(const wchar_t*, const wchar_t*, int, unsigned char* yes) {
  if (yes) *yes = 0;
  return 3;
}
