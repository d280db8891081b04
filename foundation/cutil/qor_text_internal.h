/* Shared by the text sources: hands a finished new text to the caller's destination. */
#ifndef QOR_TEXT_INTERNAL_H
#define QOR_TEXT_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* With a destination, moves result (terminator included) into it and frees result;
   otherwise returns result. Results are built apart from their source first, so
   in-place use is always safe. */
char* qor_text_deliver(char* destination, char* result);

#ifdef __cplusplus
}
#endif

#endif
