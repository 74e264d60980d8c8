/*
 * Copies the given text into the buffer that ThreadCached<Text>() returns, then returns that
 * buffer's C string.
 */
#include "core/result_buffer.hpp"

#include "core/thread_cache.hpp"

namespace orvex {

const Char* SetResultBuffer(TextView text) {
    Text& buffer = ThreadCached<Text>();
    buffer.assign(text);
    return buffer.c_str();
}

}  // namespace orvex
