// The slave under attack: an ordinary application of the library, as most are run. It has 2
// workers (unless told otherwise) and default settings, neither polls its events nor sets an
// event callback, and registers two jobs:
//   CRC_Text    the CRC-32 of its text parameter, as an Integer (a stream sent along is
//               released at once: the job does not want one)
//   CRC_Stream  waits for its stream to end (at most --stream-wait-ms, the application's own
//               limit) and answers the CRC-32 of the data when it arrived intact, else minus
//               the stream's final state
//
//   hostile_slave [--workers N] [--nofile N] [--stream-wait-ms N] [--lifetime-s N]
//
// It prints "ready PORT" once it listens, then answers lines on its standard input:
//   masters            -> "masters N": masters connected now
//   master-of-port P   -> "master M": the number of the connected master whose end uses
//                         port P (0 when none does)
// and shuts down (Orvex_Slave_DeInit) when its input closes. --nofile lowers its descriptor
// limit first; --lifetime-s ends it after that many seconds whatever happens (default 900).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <zlib.h>

#include "Orvex.h"
#include "system.hpp"

namespace {

std::atomic<int> g_streamWaitMs{30000};

OrvexReturnValue* ORVEX_CALL CrcText(OrvexSlave* slave, int32_t, int32_t,
                                     OrvexParameterList* params, OrvexReceivedStream* stream) {
    if (stream != nullptr) Orvex_Slave_FreeStream(slave, stream);
    if (params == nullptr) return nullptr;
    OrvexChar* text = Orvex_Parameter_GetString(params);
    if (text == nullptr) return nullptr;
    const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(text), std::strlen(text));
    Orvex_FreeMemory(text);
    return Orvex_Return_Integer(static_cast<int32_t>(crc));
}

OrvexReturnValue* ORVEX_CALL CrcStream(OrvexSlave* slave, int32_t, int32_t, OrvexParameterList*,
                                       OrvexReceivedStream* stream) {
    if (stream == nullptr) return Orvex_Return_Integer(0);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_streamWaitMs.load());
    int32_t state;
    while ((state = __atomic_load_n(&stream->state, __ATOMIC_ACQUIRE)) == 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int32_t answer = -state;
    if (state == 2) {
        answer = static_cast<int32_t>(
            crc32_z(0, static_cast<const Bytef*>(stream->data), static_cast<size_t>(stream->size)));
    }
    Orvex_Slave_FreeStream(slave, stream);
    return Orvex_Return_Integer(answer);
}

struct PortSearch {
    int32_t port;
    int32_t master = 0;
};

int32_t ORVEX_CALL FindPort(OrvexSlave* slave, int32_t master, intptr_t userData) {
    auto* search = reinterpret_cast<PortSearch*>(userData);
    if (Orvex_Slave_GetMasterPort(slave, master) != search->port) return 1;
    search->master = master;
    return 0;
}

int IntOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int workers = IntOption(argc, argv, "--workers", 2);
    const int nofile = IntOption(argc, argv, "--nofile", 0);
    const int lifetime = IntOption(argc, argv, "--lifetime-s", 900);
    g_streamWaitMs = IntOption(argc, argv, "--stream-wait-ms", 30000);
    if (nofile > 0 && !hostile::SetDescriptorLimit(nofile)) {
        std::fprintf(stderr, "hostile_slave: cannot set the descriptor limit to %d\n", nofile);
        return 1;
    }
    std::thread([lifetime] {
        std::this_thread::sleep_for(std::chrono::seconds(lifetime));
        std::fprintf(stderr, "hostile_slave: lifetime of %d s is over\n", lifetime);
        std::_Exit(3);
    }).detach();

    // The slave's own port cannot be read back through the interface: a free one is chosen
    // first, again when another program took it in the meantime.
    OrvexSlave* slave = nullptr;
    int32_t port = 0;
    for (int attempt = 0; attempt < 20 && slave == nullptr; ++attempt) {
        port = hostile::FreeLoopbackPort();
        if (port != 0) slave = Orvex_Slave_Init(port, workers);
    }
    if (slave == nullptr) {
        std::fprintf(stderr, "hostile_slave: no port to listen on\n");
        return 1;
    }
    Orvex_Slave_AddJob(slave, "CRC_Text", "CRC-32 of a text", &CrcText, 0);
    Orvex_Slave_AddJob(slave, "CRC_Stream", "CRC-32 of a stream", &CrcStream, 0);
    std::printf("ready %d\n", port);
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "masters") {
            std::printf("masters %d\n", Orvex_Slave_CountMasters(slave));
        } else if (line.rfind("master-of-port ", 0) == 0) {
            PortSearch search{std::atoi(line.c_str() + 15)};
            Orvex_Slave_IterateMasters(slave, &FindPort, reinterpret_cast<intptr_t>(&search));
            std::printf("master %d\n", search.master);
        } else {
            std::printf("unknown %s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    Orvex_Slave_DeInit(slave);
    return 0;
}
