// C edge of the memory cache: each export converts its arguments and results and calls the
// Cache behind the handle (core/c_edge.hpp: no exception crosses, a null handle returns the
// failure value).
#include <filesystem>
#include <memory>
#include <string>

#include "Orvex.h"
#include "cache/cache.hpp"
#include "cache/cache_file.hpp"
#include "core/c_edge.hpp"
#include "core/result_buffer.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

using namespace orvex;

namespace {

// A file name of this build as a path (platform/files.hpp): the 8-bit build's bytes, or
// the Unicode build's UTF-16 by way of UTF-8.
std::filesystem::path PathOf(const OrvexChar* file) {
#if defined(ORVEX_UNICODE)
    return platform::PathFromUtf8(Utf16ToUtf8(ViewOf(file)));
#else
    return platform::PathFromLatin1(ViewOf(file));
#endif
}

int32_t Truth(bool value) noexcept {
    return value ? 1 : 0;
}

}  // namespace

extern "C" {

ORVEX_API OrvexCache* ORVEX_CALL Orvex_Cache_New(int32_t maxSize, int32_t ageTolerance,
                                                 int32_t hitTolerance) {
    return Guard(static_cast<OrvexCache*>(nullptr), [&] {
        return ReleaseToCaller(
            std::make_unique<Cache>(CacheSettings{maxSize, ageTolerance, hitTolerance}));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_Config(OrvexCache* cache, int32_t maxSize,
                                                int32_t ageTolerance, int32_t hitTolerance) {
    return RunWith(cache, [&](Cache& c) {
        c.Configure(CacheSettings{maxSize, ageTolerance, hitTolerance});
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_AddEntry(OrvexCache* cache, const OrvexChar* name,
                                                  const void* data, int32_t size, int32_t lifetime,
                                                  int32_t xtraData) {
    return WithObject(cache, 0, [&](Cache& c) {
        return Truth(c.AddEntry(ViewOf(name), data, size, lifetime, xtraData));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_isCached(OrvexCache* cache, const OrvexChar* name) {
    return WithObject(cache, 0, [&](Cache& c) { return Truth(c.IsCached(ViewOf(name))); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_DeleteEntry(OrvexCache* cache, const OrvexChar* name) {
    return RunWith(cache, [&](Cache& c) { c.DeleteEntry(ViewOf(name)); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_Examine(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) {
        c.Examine();
        return 0;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_NextEntry(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) { return Truth(c.NextEntry()); });
}

ORVEX_API const OrvexChar* ORVEX_CALL Orvex_Cache_GetName(OrvexCache* cache) {
    return WithObject(cache, EmptyText(),
                      [](Cache& c) { return SetResultBuffer(c.SelectedName()); });
}

ORVEX_API void* ORVEX_CALL Orvex_Cache_GetMem(OrvexCache* cache) {
    return WithObject(cache, static_cast<void*>(nullptr),
                      [](Cache& c) { return c.SelectedData(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_GetMemSize(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) { return c.SelectedSize(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_GetAge(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) { return c.SelectedAge(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_GetXtraData(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) { return c.SelectedXtraData(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_GetSize(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) { return c.UsedSize(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_CleanUp(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) {
        c.CleanUp();
        return 0;
    });
}

// Without memory for the reordering the cache stays as it was, cleaned up.
ORVEX_API int32_t ORVEX_CALL Orvex_Cache_Optimize(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) {
        c.Optimize();
        return 0;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_Flush(OrvexCache* cache) {
    return WithObject(cache, 0, [](Cache& c) {
        c.Flush();
        return 0;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_Free(OrvexCache* cache) {
    return DestroyObject(cache);  // the destructor flushes the entries
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_SaveToFile(OrvexCache* cache, const OrvexChar* file) {
    return WithObject(cache, 0, [&](Cache& c) {
        return Truth(file != nullptr && file[0] != 0 && SaveCacheFile(c, PathOf(file)));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Cache_LoadFromFile(OrvexCache* cache, const OrvexChar* file) {
    return WithObject(cache, 0, [&](Cache& c) {
        return Truth(file != nullptr && file[0] != 0 && LoadCacheFile(c, PathOf(file)));
    });
}

}  // extern "C"
