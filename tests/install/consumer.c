/* A program that uses an installed Orvex: built through find_package(Orvex) and through
 * pkg-config, once per build of the library. It checks that the header and the library
 * agree (version, character type) and runs one job from a master to a slave in-process.
 * C11, for the u"" literals of the Unicode build. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Orvex.h"

#if defined(ORVEX_UNICODE)
#define TEXT(s) u##s
#else
#define TEXT(s) s
#endif

static OrvexReturnValue* ORVEX_CALL Twice(OrvexSlave* s, int32_t master, int32_t jobId,
                                          OrvexParameterList* p, OrvexReceivedStream* stream) {
    (void)s, (void)master, (void)jobId, (void)stream;
    return Orvex_Return_Integer(2 * Orvex_Parameter_GetInteger(p));
}

static int32_t ORVEX_CALL NoRelay(OrvexMaster* m, int32_t slave, int32_t streamId,
                                  const OrvexChar* name, OrvexParameterList* p,
                                  OrvexReceivedStream* stream) {
    (void)m, (void)slave, (void)streamId, (void)name, (void)p, (void)stream;
    return 0;
}

int main(int argc, char** argv) {
    const OrvexChar* version = Orvex_GetVersion();
    const OrvexChar expected[] = TEXT("1.0.3.2");
    /* The first port from argv[1] (default 47300) on which a slave can listen. */
    int port = argc > 1 ? atoi(argv[1]) : 47300;
    if (memcmp(version, expected, sizeof expected) != 0) {
        fprintf(stderr, "consumer: the library's version text is not %s\n", ORVEX_VERSION_TEXT);
        return 1;
    }
    OrvexSlave* slave = NULL;
    for (int tries = 0; slave == NULL && tries < 200; ++tries, ++port) {
        slave = Orvex_Slave_Init(port, 1);
    }
    --port;
    if (slave == NULL) {
        fprintf(stderr, "consumer: no port to listen on\n");
        return 1;
    }
    Orvex_Slave_AddJob(slave, TEXT("Twice"), TEXT("doubles an integer"), Twice, 0);
    OrvexMaster* master = Orvex_Master_Init(NoRelay);
    int32_t number = Orvex_Master_AddSlave(master, TEXT("127.0.0.1"), port, TEXT(""), 0, TEXT(""),
                                           TEXT(""), 0, 5);
    int result = -1;
    if (number != 0) {
        OrvexParameterList* p = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(p, 21);
        int32_t job = Orvex_Master_DoJob(master, TEXT("twice"), number, p, NULL, 0, NULL, 0, 0,
                                         NULL, 0, 0, 1);
        for (int waits = 0; job != 0 && result < 0 && waits < 100; ++waits) {
            Orvex_Master_WaitEvent(master, 100);
            while (Orvex_Master_Event(master)) {
                if (Orvex_Master_Event_Type(master) == 1 && Orvex_Master_Event_JobId(master) == job) {
                    result = Orvex_Master_Event_JobInteger(master);
                }
            }
        }
    }
    Orvex_Master_DeInit(master);
    Orvex_Slave_DeInit(slave);
    printf("consumer (%s build): Orvex %s, Twice(21) = %d\n",
           sizeof(OrvexChar) == 2 ? "Unicode" : "8-bit", ORVEX_VERSION_TEXT, result);
    return result == 42 ? 0 : 1;
}
