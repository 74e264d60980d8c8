# Job parameters and results.
orvex_sources(
    parameter_block.cpp
    parameter_list.cpp
    params_api.cpp
    return_value.cpp
    value_bytes.cpp)
