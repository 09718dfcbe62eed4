/* The shared globals of the host's data library PAYHOST. Six are one per
 * process; the request and response bytes are one per thread of the host.
 * Strings are zero-terminated, and a capacity counts the terminator. */
#ifndef AMPGEN_PLATFORM_HOST_PAYHOST_H
#define AMPGEN_PLATFORM_HOST_PAYHOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAYHOST_EXPORT __attribute__((visibility("default")))

PAYHOST_EXPORT extern char GLO_ANO[5];     /* the year of the period, 4 characters */
PAYHOST_EXPORT extern char GLO_MES[3];     /* the month, 2 characters */
PAYHOST_EXPORT extern char GLO_PATH[255];  /* the data directory, with its trailing separator */
PAYHOST_EXPORT extern char GLO_INPUT[255]; /* full name of the input file in use */
PAYHOST_EXPORT extern char GLO_OUPUT[255]; /* full name of the comparison file */
PAYHOST_EXPORT extern int32_t GLO_TREG;    /* progress percentage, 0 to 100 */

PAYHOST_EXPORT extern __thread unsigned char GLOBALREQUEST;
PAYHOST_EXPORT extern __thread unsigned char GLOBALRESPONSE;

#ifdef __cplusplus
}
#endif

#endif
