// JobOrder: the arguments of Orvex_Master_DoJob, as the master and its stream sender read them.
#pragma once

#include <cstdint>

#include "core/text.hpp"
#include "master/master_types.hpp"

namespace orvex {

struct ParameterList;

struct JobOrder {
    TextView name;
    int32_t slave = 0;
    ParameterList* params = nullptr;  // taken over
    MasterCallback callback = nullptr;
    intptr_t userData = 0;
    const uint8_t* streamData = nullptr;
    int32_t streamSize = 0;
    int32_t blockSize = 0;
    ProgressCallback progress = nullptr;
    intptr_t progressUserData = 0;
    int32_t target = 0;
    int32_t priority = 0;
};

}  // namespace orvex
