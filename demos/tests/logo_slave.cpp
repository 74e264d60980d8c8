// A slave that serves the job "GetLogo" to every master, so that the master demo's image view
// can be seen with the logo (the slave demo refuses the logo to masters on the local host).
//
//   logo_slave PORT    listens on PORT, prints "ready", serves until standard input ends
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Orvex.h"
#include "logo/logo.hpp"

namespace {

OrvexReturnValue* ORVEX_CALL GetLogo(OrvexSlave* slave, int32_t, int32_t, OrvexParameterList*,
                                     OrvexReceivedStream* stream) {
    if (stream != nullptr) Orvex_Slave_FreeStream(slave, stream);
    const auto logo = orvex::demo::LogoJpeg();
    void* memory = Orvex_AllocateMemory(int32_t(logo.size()));
    if (memory == nullptr) return nullptr;
    std::memcpy(memory, logo.data(), logo.size());
    return Orvex_Return_Memory(memory, int32_t(logo.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const int port = argc == 2 ? std::atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: logo_slave PORT\n");
        return 2;
    }
    OrvexSlave* slave = Orvex_Slave_Init(port, 2);
    if (slave == nullptr) {
        std::fprintf(stderr, "logo_slave: cannot listen on port %d\n", port);
        return 1;
    }
    Orvex_Slave_AddJob(slave, "GetLogo", "", GetLogo, 0);
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    Orvex_Slave_DeInit(slave);
    return 0;
}
