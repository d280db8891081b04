#ifndef MORVANEEXT_EXPORT_H
#define MORVANEEXT_EXPORT_H

/* Marks a function of the Mrv, Mrvx or VTL_ export families; everything else is hidden. */
#if defined(__GNUC__)
#define MRV_EXPORT __attribute__((visibility("default")))
#else
#define MRV_EXPORT
#endif

#ifdef __cplusplus
#define MRV_EXTERN_C extern "C"
#else
#define MRV_EXTERN_C
#endif

#define MRV_API MRV_EXTERN_C MRV_EXPORT

#endif
