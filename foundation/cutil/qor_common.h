/* qor_common: the C utility library (hex, Base64, text, time texts, buffers,
   character sets, lists). */
#ifndef QOR_COMMON_H
#define QOR_COMMON_H

#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_buffer.h"
#include "foundation/cutil/qor_charset.h"
#include "foundation/cutil/qor_hex.h"
#include "foundation/cutil/qor_list.h"
#include "foundation/cutil/qor_text.h"
#include "foundation/cutil/qor_time.h"
#include "foundation/cutil/qor_utf8.h"

#endif
