#ifndef MORVANEEXT_LOGCALLBACKTABLE_H
#define MORVANEEXT_LOGCALLBACKTABLE_H

/* The host's logging table is part of the public header of the export family. */
#include "MorvaneExt.h"

#endif
