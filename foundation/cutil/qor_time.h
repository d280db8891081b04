/* Time texts to time values: signed 64-bit seconds since 1970-01-01 00:00:00 UTC,
   -1 meaning "no time". */
#ifndef QOR_TIME_H
#define QOR_TIME_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds and microseconds, each a signed 32-bit value. */
typedef struct QOR_TIMEVAL {
  int32_t tv_sec;
  int32_t tv_usec;
} QOR_TIMEVAL;

/* UTCTime "YYMMDDHHMMSSZ" (years below 50 are 20YY, else 19YY) or GeneralizedTime
   "YYYYMMDDHHMMSSZ", a fraction of seconds before the "Z" dropped. Only an existing UTC
   second from 1970 to the end of 3000 gives a value; anything else gives -1. */
int64_t QOR_Time_ParseAsn1Time(const char* text);

/* The mask has the text's length and marks the fields: "YYYY" or "YY", "MMC" (month
   name "Jan".."Dec", any case) or "MM", "DD", "HH", "MI", "SS"; missing fields are
   month and day 01, time 00:00:00. Read as UTC. Without a year the current year is
   taken, or the previous one when the result would lie in the future. An unknown month
   name gives -1. */
int64_t QOR_Time_ParseMask(const char* text, const char* mask);
/* The same with "now" given, for a year-less mask. */
int64_t QOR_Time_ParseMaskAt(const char* text, const char* mask, int64_t now);

/* The same fields read as local time (mktime normalises out-of-range fields; an
   unknown month name means January; "YY" below 70 is 20YY, else 19YY). */
int64_t QOR_Time_ParseMaskLocal(const char* text, const char* mask);
int64_t QOR_Time_ParseMaskLocalAt(const char* text, const char* mask, int64_t now);

/* result = x - y (result may be NULL); 1 when x is earlier than y in whole seconds. */
int QOR_Time_Subtract(QOR_TIMEVAL* result, const QOR_TIMEVAL* x, const QOR_TIMEVAL* y);

/* Thin wrappers over the C runtime's 64-bit time functions. The broken-down forms
   return 0, or -1 when the time cannot be represented. */
int64_t QOR_Time_Now(void);
int64_t QOR_Time_MkTime(struct tm* local);
int QOR_Time_GmTime(int64_t t, struct tm* out);
int QOR_Time_LocalTime(int64_t t, struct tm* out);
double QOR_Time_DiffTime(int64_t later, int64_t earlier);

#ifdef __cplusplus
}
#endif

#endif
