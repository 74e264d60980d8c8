#include "slave_session.hpp"

#include "text.hpp"
#include "tool_error.hpp"

namespace orvex::tool {
namespace {

// The command never asks for relayed streams; one that arrives anyway is released at once.
int32_t ORVEX_CALL ReleaseRelayedStream(OrvexMaster* master, int32_t, int32_t, const OrvexChar*,
                                        OrvexParameterList*, OrvexReceivedStream* stream) {
    if (stream != nullptr) Orvex_Master_FreeStream(master, stream);
    return 0;
}

constexpr int32_t kStreamRetries = 3;

}  // namespace

SlaveSession::SlaveSession(const Target& target, int32_t timeoutMs)
    : target_(target), master_(Orvex_Master_Init(ReleaseRelayedStream)) {
    if (!master_) throw ToolError(kExitInternal, "cannot start a master");
    // The stream time-out also bounds the wait of every query.
    Orvex_Master_SetStreamOptions(master_.get(), timeoutMs, kStreamRetries);
    const OrvexString host = ToOrvex(target.host);
    const OrvexString none;
    slave_ = Orvex_Master_AddSlave(master_.get(), host.c_str(), target.port, none.c_str(), 0,
                                   none.c_str(), none.c_str(), 0, 5);
    if (slave_ == 0) Fail("cannot connect to " + target.Display());
}

void SlaveSession::Fail(const std::string& what) const {
    const std::string error = FromOrvex(Orvex_Master_GetLastError(master_.get()));
    const bool timedOut = error.find("timeout") != std::string::npos;
    throw ToolError(timedOut ? kExitTimeout : kExitConnection,
                    error.empty() ? what : what + ": " + error);
}

}  // namespace orvex::tool
