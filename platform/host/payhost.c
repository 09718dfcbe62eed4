/* The stand-in for the host's data library: it only owns the globals. */
#include "platform/host/payhost.h"

char GLO_ANO[5];
char GLO_MES[3];
char GLO_PATH[255];
char GLO_INPUT[255];
char GLO_OUPUT[255];
int32_t GLO_TREG;

__thread unsigned char GLOBALREQUEST;
__thread unsigned char GLOBALRESPONSE;
