/* Reads ASN.1 times and mask-described texts, and wraps the C runtime's time calls. The UTC mask
   route does no date arithmetic of its own: it locates the fields, rebuilds them as an ASN.1 text
   and hands that to QOR_Time_ParseAsn1Time, so the same strict range and calendar checks apply.
   The local route fills a struct tm instead and leaves out-of-range fields to mktime. Both
   year-less routes try the year of "now" first and step back one year if the result lies ahead of
   it. No state is kept between calls. */
#define _POSIX_C_SOURCE 200809L
#include "foundation/cutil/qor_time.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_internal.h"

enum {
  kMaxTimeText = 50,
  kFirstYear = 1970,
  kLastYear = 3000, /* the upper bound of the Windows 64-bit gmtime this format came from */
};

static int IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

/* Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil). */
static int64_t DaysFromCivil(int64_t y, int m, int d) {
  /* January and February count as months of the previous year, so a leap day falls at the end of
     the counted year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
     146097 + 135080 - 719468 gives 0. */
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static int Digits(const char* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - '0');
  return value;
}

/* "YYYYMMDDHHMMSSZ" to seconds, -1 unless it names an existing second in range. */
static int64_t ParseGeneralized(const char* t) {
  /* The loop returns at the first non-digit, the terminator included, so a short text is not read
     past its end. The two checks after it rely on this. */
  for (int i = 0; i < 14; ++i)
    if (!qor_ascii_isdigit((unsigned char)t[i])) return -1;
  if (t[14] != 'Z' || t[15] != '\0') return -1;
  int year = Digits(t, 4), month = Digits(t + 4, 2), day = Digits(t + 6, 2);
  int hour = Digits(t + 8, 2), minute = Digits(t + 10, 2), second = Digits(t + 12, 2);
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return -1;
  if (day < 1 || day > DaysInMonth(year, month)) return -1;
  if (hour > 23 || minute > 59 || second > 59) return -1;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t QOR_Time_ParseAsn1Time(const char* text) {
  if (!text) return -1;
  size_t length = strnlen(text, kMaxTimeText);
  /* At most 49 characters pass, so the text and its terminator fit in work. */
  if (length >= kMaxTimeText) return -1;

  char work[kMaxTimeText + 2];
  memcpy(work, text, length + 1);
  char* dot = strchr(work, '.');
  if (dot) {
    /* A fraction of seconds is dropped; it must be digits up to the final "Z", since
       anything else there (an offset, a missing "Z") would shift or misread the time. */
    const char* p = dot + 1;
    while (qor_ascii_isdigit((unsigned char)*p)) ++p;
    if (p[0] != 'Z' || p[1] != '\0') return -1;
    /* Cuts the copy at the dot: "20240229120000.5Z" becomes "20240229120000Z", and length is set
       to 15 to select the four-digit-year branch below. */
    dot[0] = 'Z';
    dot[1] = '\0';
    length = (size_t)(dot - work) + 1;
  }

  char full[16];
  if (length == 13) {
    if (!qor_ascii_isdigit((unsigned char)work[0]) || !qor_ascii_isdigit((unsigned char)work[1])) return -1;
    /* "49" gives 2049 and "50" gives 1950. Years 1950 to 1969 are then refused by the lower bound
       in ParseGeneralized. */
    memcpy(full, Digits(work, 2) < 50 ? "20" : "19", 2);
    /* The 14 bytes are the 13 characters and the terminator; with the century they fill full
       exactly. */
    memcpy(full + 2, work, 14);
  } else if (length == 15) {
    memcpy(full, work, 16);
  } else {
    return -1;
  }
  return ParseGeneralized(full);
}

/* Mask fields. */

typedef struct MaskFields {
  /* The pointers in this struct lead into the caller's text. A field has no terminator of its own,
     so readers must be given its width, and the text must outlive the struct. */
  const char* year; /* NULL when absent */
  int yearDigits;   /* 4 or 2 */
  int month;        /* 1..12, 0 from a number field, -1 for an unknown name */
  /* Stays NULL when the mask has a month name, even one that is not recognised. */
  const char* monthDigits;
  const char* day;
  const char* hour;
  const char* minute;
  const char* second;
} MaskFields;

/* An offset in the mask is used as an offset in the text, which is why ReadMask first demands
   equal lengths. With mask "DD.MM.YYYY" and text "24.12.2023", "MM" is found at 3 and yields a
   pointer to "12.2023". */
static const char* FieldAt(const char* text, const char* mask, const char* token) {
  const char* hit = strstr(mask, token);
  return hit ? text + (hit - mask) : NULL;
}

static int MonthFromName(const char* name) {
  static const char kNames[] = "janfebmaraprmayjunjulaugsepoctnovdec";
  for (int m = 0; m < 12; ++m) {
    if (qor_ascii_tolower((unsigned char)name[0]) == kNames[m * 3] &&
        qor_ascii_tolower((unsigned char)name[1]) == kNames[m * 3 + 1] &&
        qor_ascii_tolower((unsigned char)name[2]) == kNames[m * 3 + 2])
      return m + 1;
  }
  return -1;
}

static int ReadMask(const char* text, const char* mask, MaskFields* f) {
  if (!text || !mask || strlen(text) != strlen(mask)) return -1;
  memset(f, 0, sizeof *f);
  /* The longer token is tried first because "YY" would also match inside "YYYY". "MMC" comes
     before "MM" below for the same reason. */
  if ((f->year = FieldAt(text, mask, "YYYY")) != NULL)
    f->yearDigits = 4;
  else if ((f->year = FieldAt(text, mask, "YY")) != NULL)
    f->yearDigits = 2;
  const char* name = FieldAt(text, mask, "MMC");
  if (name)
    f->month = MonthFromName(name);
  else
    f->monthDigits = FieldAt(text, mask, "MM");
  f->day = FieldAt(text, mask, "DD");
  f->hour = FieldAt(text, mask, "HH");
  f->minute = FieldAt(text, mask, "MI");
  f->second = FieldAt(text, mask, "SS");
  return 0;
}

/* The fallback must be non-NULL whenever the field can be absent. The year calls pass NULL because
   their source is known to exist. */
static char* PutField(char* out, const char* field, int width, const char* fallback) {
  memcpy(out, field ? field : fallback, (size_t)width);
  return out + width;
}

/* Builds the ASN.1 text of the fields with the given 4-digit year text, or with the
   mask's own year, and parses it. */
static int64_t ParseFieldsUtc(const MaskFields* f, const char* yearText) {
  /* Sized for the longest result: 14 digits, "Z" and the terminator. */
  char text[16];
  char* out = text;
  if (yearText)
    out = PutField(out, yearText, 4, NULL);
  else
    out = PutField(out, f->year, f->yearDigits, NULL);
  /* A positive month comes from a name and has to be written as digits; otherwise the text's own
     digits are copied, or "01" if there are none. */
  if (f->month > 0) {
    *out++ = (char)('0' + f->month / 10);
    *out++ = (char)('0' + f->month % 10);
  } else {
    out = PutField(out, f->monthDigits, 2, "01");
  }
  out = PutField(out, f->day, 2, "01");
  out = PutField(out, f->hour, 2, "00");
  out = PutField(out, f->minute, 2, "00");
  out = PutField(out, f->second, 2, "00");
  *out++ = 'Z';
  *out = '\0';
  /* Copied fields are not checked before this point; the parser rejects non-digits and impossible
     dates. A two-digit year makes a 13-character text, so the split at 50 applies. */
  return QOR_Time_ParseAsn1Time(text);
}

static int YearText(int64_t now, int back, char out[5]) {
  struct tm utc;
  if (QOR_Time_GmTime(now, &utc) != 0) return -1;
  int year = utc.tm_year + 1900 - back;
  if (year < 0 || year > 9999) return -1;
  /* Fills the digits from the right, which keeps leading zeros. The range check above ensures that
     four places suffice. */
  for (int i = 3; i >= 0; --i, year /= 10) out[i] = (char)('0' + year % 10);
  out[4] = '\0';
  return 0;
}

int64_t QOR_Time_ParseMaskAt(const char* text, const char* mask, int64_t now) {
  MaskFields f;
  if (ReadMask(text, mask, &f) != 0 || f.month < 0) return -1;
  if (f.year) return ParseFieldsUtc(&f, NULL);
  char year[5];
  if (YearText(now, 0, year) != 0) return -1;
  int64_t value = ParseFieldsUtc(&f, year);
  /* With now at 5 January 2024, "3112" under mask "DDMM" first gives 31 December 2024, which is
     ahead, so 2023 is used. */
  if (value > now) {
    if (YearText(now, 1, year) != 0) return -1;
    value = ParseFieldsUtc(&f, year);
  }
  return value;
}

int64_t QOR_Time_ParseMask(const char* text, const char* mask) {
  return QOR_Time_ParseMaskAt(text, mask, QOR_Time_Now());
}

/* The width may be at most 4 to leave room for the terminator atoi needs. Unlike the UTC route
   this is lenient: a field without a leading number reads as 0. */
static int FieldNumber(const char* field, int width, int fallback) {
  if (!field) return fallback;
  char digits[5];
  memcpy(digits, field, (size_t)width);
  digits[width] = '\0';
  return atoi(digits);
}

int64_t QOR_Time_ParseMaskLocalAt(const char* text, const char* mask, int64_t now) {
  MaskFields f;
  if (ReadMask(text, mask, &f) != 0) return -1;
  struct tm local;
  memset(&local, 0, sizeof local);
  /* Lets mktime decide whether daylight saving time applies to the date. */
  local.tm_isdst = -1;
  /* An unknown month name (-1) matches neither branch, so tm_mon keeps its zero, January. */
  if (f.month > 0)
    local.tm_mon = f.month - 1;
  else if (f.month == 0)
    local.tm_mon = FieldNumber(f.monthDigits, 2, 1) - 1;
  local.tm_mday = FieldNumber(f.day, 2, 1);
  local.tm_hour = FieldNumber(f.hour, 2, 0);
  local.tm_min = FieldNumber(f.minute, 2, 0);
  local.tm_sec = FieldNumber(f.second, 2, 0);
  if (f.year) {
    int year = FieldNumber(f.year, f.yearDigits, 0);
    /* The split here is at 70, not 50 as in the UTC route: "69" gives 2069 and "70" gives 1970. */
    if (f.yearDigits == 2) year += year < 70 ? 2000 : 1900;
    local.tm_year = year - 1900;
    return QOR_Time_MkTime(&local);
  }
  struct tm today;
  if (QOR_Time_LocalTime(now, &today) != 0) return -1;
  /* mktime rewrites the struct it is given, so each attempt starts from an untouched copy of the
     fields. */
  struct tm candidate = local;
  candidate.tm_year = today.tm_year;
  int64_t value = QOR_Time_MkTime(&candidate);
  if (value > now) {
    candidate = local;
    candidate.tm_year = today.tm_year - 1;
    value = QOR_Time_MkTime(&candidate);
  }
  return value;
}

int64_t QOR_Time_ParseMaskLocal(const char* text, const char* mask) {
  return QOR_Time_ParseMaskLocalAt(text, mask, QOR_Time_Now());
}

int QOR_Time_Subtract(QOR_TIMEVAL* result, const QOR_TIMEVAL* x, const QOR_TIMEVAL* y) {
  if (!x || !y) return 0;
  /* 64-bit arithmetic so extreme inputs cannot overflow; results wrap like the 32-bit
     fields they go into. */
  int64_t ySec = y->tv_sec, yUsec = y->tv_usec;
  /* Borrows whole seconds so the microsecond difference is not negative. For 5 s 200000 us minus 3
     s 900000 us, n is 1, y becomes 4 s -100000 us, and the result is 1 s 300000 us. */
  if (x->tv_usec < yUsec) {
    int64_t n = (yUsec - x->tv_usec) / 1000000 + 1;
    yUsec -= 1000000 * n;
    ySec += n;
  }
  /* The reverse case: surplus microseconds move into the seconds. With 2500000 us against 0, n is
     2 and 500000 us remain. */
  if (x->tv_usec - yUsec > 1000000) {
    int64_t n = (x->tv_usec - yUsec) / 1000000;
    yUsec += 1000000 * n;
    ySec -= n;
  }
  if (result) {
    result->tv_sec = (int32_t)(uint32_t)(uint64_t)(x->tv_sec - ySec);
    result->tv_usec = (int32_t)(uint32_t)(uint64_t)(x->tv_usec - yUsec);
  }
  /* Compares with the adjusted seconds, so a borrow counts: 5 s 0 us against 5 s 1 us returns 1. */
  return x->tv_sec < ySec;
}

int64_t QOR_Time_Now(void) { return (int64_t)time(NULL); }

int64_t QOR_Time_MkTime(struct tm* local) {
  if (!local) return -1;
  /* mktime also normalises the caller's struct in place; its failure value -1 coincides with "no
     time". */
  return (int64_t)mktime(local);
}

int QOR_Time_GmTime(int64_t t, struct tm* out) {
  time_t value = (time_t)t;
  return out && gmtime_r(&value, out) ? 0 : -1;
}

int QOR_Time_LocalTime(int64_t t, struct tm* out) {
  time_t value = (time_t)t;
  return out && localtime_r(&value, out) ? 0 : -1;
}

double QOR_Time_DiffTime(int64_t later, int64_t earlier) { return difftime((time_t)later, (time_t)earlier); }
