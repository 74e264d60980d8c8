// C edge of the statistics log: Orvex_Slave_EnableStatistics.
#include <cstdint>
#include <optional>
#include <string>

#include "Orvex.h"
#include "core/c_edge.hpp"
#include "core/text.hpp"
#include "slave/slave.hpp"
#include "stats/statistics_log.hpp"

using namespace orvex;

extern "C" {

// Gives the value returned by StatisticsLog::Enable, or the 0 handed to WithObject as the fallback
// result.
ORVEX_API intptr_t ORVEX_CALL Orvex_Slave_EnableStatistics(OrvexSlave* slave, const OrvexChar* file,
                                                           int32_t categories) {
    return WithObject(slave, intptr_t{0}, [&](Slave& owner) {
        // A null file becomes no path, so Enable leaves any open database in place and changes
        // only the categories.
        const std::optional<std::string> path =
            file != nullptr ? std::optional<std::string>(ToUtf8(ViewOf(file))) : std::nullopt;
        return StatisticsLog::Enable(owner, path, categories);
    });
}

}  // extern "C"
