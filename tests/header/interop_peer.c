/* One side of a master/slave pair in two processes, so that peers of different builds of the
 * library (32-bit and 64-bit x86) can be run against each other over 127.0.0.1.
 *
 *   interop_peer slave          listens on a free port, prints "ready PORT", serves until its
 *                               standard input ends
 *   interop_peer master PORT    sends one job with a value of every parameter kind and a
 *                               stream, and one job with a Quad, to the slave on PORT; exits
 *                               0 when the slave's answers match what it computes itself
 *
 * Only the public header and the shared library are used, as an application would. Values
 * cross the wire as bytes; every check is on numbers both sides compute the same way, so a
 * layout or size that differs between the two peers shows up as a mismatch. The same source
 * builds for Windows, so that Windows and Linux peers meet as well. */
#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#define _POSIX_C_SOURCE 200809L
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Orvex.h"

enum { kStreamSize = 3 * 1024 * 1024 + 123, kStreamBlock = 65536, kMemSize = 777 };

static const int32_t kInteger = -123456789;
static const int32_t kLong = 2000000001;
static const float kFloat = 3.25f;
static const double kDouble = -1.0e300 / 3.0;
static const int64_t kQuad = INT64_C(-0x123456789abcdef);

/* FNV-1a over bytes: both peers hash the same bytes, whatever their word size. */
static uint32_t Hash(const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    uint32_t h = 2166136261u;
    size_t i;
    for (i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

static size_t TextUnits(const OrvexChar* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

/* A text with characters beyond ASCII in both builds. */
static const OrvexChar* SampleText(void) {
#if defined(ORVEX_UNICODE)
    static const OrvexChar text[] = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x20AC, ' ', 0xD83D, 0xDE00, 0};
#else
    static const OrvexChar text[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
#endif
    return text;
}

static void FillStream(unsigned char* data, size_t size) {
    uint32_t x = 12345;
    size_t i;
    for (i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = (unsigned char)(x >> 16);
    }
}

/* The text both peers make from the values: the slave from what it received, the master
 * from what it sent. */
static void Describe(char* out, size_t size, int32_t i, int32_t l, float f, double d, int64_t q,
                     uint32_t textHash, uint32_t memHash, int32_t memSize, int32_t streamState,
                     int32_t streamSize, uint32_t streamHash) {
    snprintf(out, size, "i=%ld l=%ld f=%.9g d=%.17g q=%lld s=%08lx m=%ld:%08lx stream=%ld/%ld:%08lx",
             (long)i, (long)l, f, d, (long long)q, (unsigned long)textHash, (long)memSize,
             (unsigned long)memHash, (long)streamState, (long)streamSize,
             (unsigned long)streamHash);
}

static void SleepMs(int ms) {
#if defined(_WIN32)
    Sleep((DWORD)ms);
#else
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
#endif
}

/* ---- slave -------------------------------------------------------------------------------- */

static int32_t StreamState(OrvexReceivedStream* stream) {
    return __atomic_load_n(&stream->state, __ATOMIC_ACQUIRE);
}

static OrvexReturnValue* ORVEX_CALL EveryKind(OrvexSlave* slave, int32_t master, int32_t jobId,
                                              OrvexParameterList* p, OrvexReceivedStream* stream) {
    char text[256];
    OrvexChar wide[256];
    int32_t i = Orvex_Parameter_GetInteger(p), l = Orvex_Parameter_GetLong(p);
    float f = Orvex_Parameter_GetFloat(p);
    double d = Orvex_Parameter_GetDouble(p);
    int64_t q = Orvex_Parameter_GetQuad(p);
    OrvexChar* s = Orvex_Parameter_GetString(p);
    OrvexParameterElement* m = Orvex_Parameter_GetMem(p);
    uint32_t textHash = s != NULL ? Hash(s, TextUnits(s) * sizeof(OrvexChar)) : 0;
    uint32_t memHash = m != NULL ? Hash(m->value, (size_t)m->size) : 0;
    int32_t memSize = m != NULL ? m->size : -1, state = -1, size = -1, waited;
    uint32_t streamHash = 0;
    size_t n;
    (void)master, (void)jobId;
    if (stream != NULL) {
        /* The receiving thread publishes the data before the state: the state is read with
         * acquire ordering (a GCC builtin: C99 has no atomics). */
        for (waited = 0; StreamState(stream) == 1 && waited < 20000; waited += 2) SleepMs(2);
        state = StreamState(stream);
        size = stream->size;
        if (state == 2) streamHash = Hash(stream->data, (size_t)size);
        Orvex_Slave_FreeStream(slave, stream);
    }
    if (m != NULL) {
        Orvex_FreeMemory(m->value);
        Orvex_FreeMemory(m);
    }
    Orvex_FreeMemory(s);
    Describe(text, sizeof text, i, l, f, d, q, textHash, memHash, memSize, state, size, streamHash);
    for (n = 0; n <= strlen(text); ++n) wide[n] = (OrvexChar)(unsigned char)text[n];
    return Orvex_Return_String(wide);
}

/* Registered with the cdecl flag: on 32-bit x86 the slave must call it that way. */
static OrvexReturnValue* ORVEX_CDECL QuadTwice(OrvexSlave* slave, int32_t master, int32_t jobId,
                                               OrvexParameterList* p, OrvexReceivedStream* stream) {
    (void)slave, (void)master, (void)jobId, (void)stream;
    return Orvex_Return_Quad(Orvex_Parameter_GetQuad(p) * 2);
}

#if defined(_WIN32)
typedef SOCKET Socket;
typedef int SocketLength;
#define CloseSocket closesocket
#else
typedef int Socket;
typedef socklen_t SocketLength;
#define INVALID_SOCKET (-1)
#define CloseSocket close
#endif

static int32_t FreePort(void) {
    struct sockaddr_in address;
    SocketLength length = sizeof address;
    int32_t port = 0;
    Socket fd;
#if defined(_WIN32)
    /* The library starts Winsock at its first use; this runs before that. */
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
#endif
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return 0;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
        getsockname(fd, (struct sockaddr*)&address, &length) == 0) {
        port = ntohs(address.sin_port);
    }
    CloseSocket(fd);
    return port;
}

static int RunSlave(void) {
    static const OrvexChar kEveryKind[] = {'E', 'v', 'e', 'r', 'y', 'K', 'i', 'n', 'd', 0};
    static const OrvexChar kQuadTwice[] = {'Q', 'u', 'a', 'd', 'T', 'w', 'i', 'c', 'e', 0};
    static const OrvexChar kNone[] = {0};
    OrvexSlave* slave = NULL;
    int32_t port = 0;
    int tries, c;
    for (tries = 0; tries < 20 && slave == NULL; ++tries) {
        port = FreePort();
        if (port != 0) slave = Orvex_Slave_Init(port, 4);
    }
    if (slave == NULL) {
        fprintf(stderr, "slave: no port to listen on\n");
        return 1;
    }
    Orvex_Slave_AddJob(slave, kEveryKind, kNone, EveryKind, 0);
    Orvex_Slave_AddJob(slave, kQuadTwice, kNone, (OrvexJobFunction)(void (*)(void))QuadTwice, 1);
    printf("ready %ld\n", (long)port);
    fflush(stdout);
    while ((c = getchar()) != EOF) (void)c;
    Orvex_Slave_DeInit(slave);
    return 0;
}

/* ---- master ------------------------------------------------------------------------------- */

static int32_t ORVEX_CALL NoRelay(OrvexMaster* master, int32_t slave, int32_t streamId,
                                  const OrvexChar* jobName, OrvexParameterList* params,
                                  OrvexReceivedStream* stream) {
    (void)master, (void)slave, (void)streamId, (void)jobName, (void)params;
    stream->cancelRequest = 1;
    return 0;
}

/* Takes events (waiting at most 20 s in all) until the result event of one of the two jobs
 * is current; returns its job id, or 0 when none came. Other events are dropped. */
static int32_t NextResult(OrvexMaster* master, int32_t a, int32_t b) {
    int rounds;
    for (rounds = 0; rounds < 200; ++rounds) {
        while (Orvex_Master_Event(master)) {
            int32_t job = Orvex_Master_Event_JobId(master);
            if (Orvex_Master_Event_Type(master) == 1 && (job == a || job == b)) return job;
        }
        Orvex_Master_WaitEvent(master, 100);
    }
    return 0;
}

static void CopyAscii(char* out, size_t size, const OrvexChar* text) {
    size_t n;
    for (n = 0; n + 1 < size && text != NULL && text[n] != 0; ++n) out[n] = (char)text[n];
    out[n] = 0;
}

static int RunMaster(int32_t port) {
    static const OrvexChar kHost[] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0};
    static const OrvexChar kEveryKind[] = {'e', 'v', 'e', 'r', 'y', 'k', 'i', 'n', 'd', 0};
    static const OrvexChar kQuadTwice[] = {'Q', 'u', 'a', 'd', 'T', 'w', 'i', 'c', 'e', 0};
    static const OrvexChar kNone[] = {0};
    char expected[256], got[256];
    unsigned char* data = (unsigned char*)malloc(kStreamSize);
    void* mem = Orvex_AllocateMemory(kMemSize);
    OrvexMaster* master = Orvex_Master_Init(NoRelay);
    OrvexParameterList* p = Orvex_Parameter_New();
    int32_t slaveNo, job, quadJob, ok = 1;
    int64_t twice = 0;
    OrvexChar* text;
    if (data == NULL || mem == NULL || master == NULL || p == NULL) return 1;
    FillStream(data, kStreamSize);
    FillStream((unsigned char*)mem, kMemSize);
    Describe(expected, sizeof expected, kInteger, kLong, kFloat, kDouble, kQuad,
             Hash(SampleText(), TextUnits(SampleText()) * sizeof(OrvexChar)),
             Hash(mem, kMemSize), kMemSize, 2, kStreamSize, Hash(data, kStreamSize));

    slaveNo = Orvex_Master_AddSlave(master, kHost, port, kNone, 0, kNone, kNone, 0, 5);
    if (slaveNo == 0) {
        fprintf(stderr, "master: cannot connect to port %ld\n", (long)port);
        return 1;
    }
    Orvex_Parameter_AddInteger(p, kInteger);
    Orvex_Parameter_AddLong(p, kLong);
    Orvex_Parameter_AddFloat(p, kFloat);
    Orvex_Parameter_AddDouble(p, kDouble);
    Orvex_Parameter_AddQuad(p, kQuad);
    Orvex_Parameter_AddString(p, SampleText());
    Orvex_Parameter_AddMem(p, mem, kMemSize); /* the list takes the block over */
    job = Orvex_Master_DoJob(master, kEveryKind, slaveNo, p, NULL, 0, data, kStreamSize,
                             kStreamBlock, NULL, 0, 0, 1);
    if (job == 0) {
        CopyAscii(got, sizeof got, Orvex_Master_GetLastError(master));
        fprintf(stderr, "master: stream job failed: %s\n", got);
        return 1;
    }
    p = Orvex_Parameter_New();
    Orvex_Parameter_AddQuad(p, kQuad);
    quadJob = Orvex_Master_DoJob(master, kQuadTwice, slaveNo, p, NULL, 0, NULL, 0, 0, NULL, 0, 0, 1);

    while (job != 0 || quadJob != 0) {
        int32_t done = NextResult(master, job, quadJob);
        if (done == 0) {
            fprintf(stderr, "master: no result for the %s\n", job != 0 ? "stream job" : "Quad job");
            ok = 0;
            break;
        }
        if (done == job) {
            text = Orvex_Master_Event_JobString(master);
            CopyAscii(got, sizeof got, text);
            Orvex_FreeMemory(text);
            if (strcmp(got, expected) != 0) {
                fprintf(stderr, "master: slave reports  %s\n        expected       %s\n", got,
                        expected);
                ok = 0;
            }
            job = 0;
        } else {
            if ((twice = Orvex_Master_Event_JobQuad(master)) != kQuad * 2) {
                fprintf(stderr, "master: Quad job gave %lld, expected %lld\n", (long long)twice,
                        (long long)(kQuad * 2));
                ok = 0;
            }
            quadJob = 0;
        }
    }
    if (ok) printf("master (%d-bit): %s\n", (int)(sizeof(void*) * 8), got);
    Orvex_Master_DeInit(master);
    free(data);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "slave") == 0) return RunSlave();
    if (argc == 3 && strcmp(argv[1], "master") == 0) return RunMaster((int32_t)atoi(argv[2]));
    fprintf(stderr, "usage: %s slave | master PORT\n", argv[0]);
    return 2;
}
