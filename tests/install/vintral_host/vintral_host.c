/* Shows a message box through Vintral and prints its answer: with no display it is 3, the
 * box could not be shown. */
#include <stdio.h>

#include "Vintral.h"

int main(void) {
  printf("VTL_MessageBox: %d\n", VTL_MessageBox(L"Vintral host", L"An installed Vintral", 0));
  return 0;
}
