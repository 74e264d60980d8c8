// The C edge: the rules every exported function follows between its C caller and the C++
// object behind the handle it is given.
//
// - Nothing thrown crosses it. An export's body runs inside Guard (or WithObject), which turns
//   any exception into the export's failure value.
// - A handle is the address of its object; ObjectOf is the one conversion. Each handle type
//   names its object with a HandleTraits specialisation declared beside the object's class.
// - A null handle is no object: the export does nothing and returns its failure value (the
//   value it returns when it fails for any other reason). Returning is cheap and keeps a
//   caller's slip from becoming a crash; Orvex.h documents the rule once for every family.
// - The exports only check and convert arguments and results. Rules of the system (which
//   masters a setting applies to, what a wire message holds, how a text gets its terminator)
//   live in the C++ objects, where their tests reach them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/text.hpp"

namespace orvex {

// Specialised once per handle type: `using Object = TheClass;`.
template <typename Handle>
struct HandleTraits;

template <typename Handle>
typename HandleTraits<Handle>::Object* ObjectOf(Handle* handle) noexcept {
    return reinterpret_cast<typename HandleTraits<Handle>::Object*>(handle);
}

template <typename Object>
typename Object::CHandle* HandleOf(Object* object) noexcept {
    return reinterpret_cast<typename Object::CHandle*>(object);
}

// Hands a built object over to the caller as its handle (null for no object); the caller
// gives the handle back to DestroyObject.
template <typename Object>
typename Object::CHandle* ReleaseToCaller(std::unique_ptr<Object> object) noexcept {
    return HandleOf(object.release());
}

// Destroys the object behind a handle its caller gives back (nothing for a null handle).
template <typename Handle>
int32_t DestroyObject(Handle* handle) noexcept {
    std::unique_ptr<typename HandleTraits<Handle>::Object> owned(ObjectOf(handle));
    owned.reset();
    return 0;
}

// The empty text that text getters return for a null handle (never freed by the caller).
inline const Char* EmptyText() noexcept {
    static const Char empty[1] = {0};
    return empty;
}

// Runs body and returns its result, or `failure` when it throws.
template <typename T, typename Body>
T Guard(T failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

// Runs body with the handle's object, or returns `failure` for a null handle or when body
// throws.
template <typename T, typename Handle, typename Body>
T WithObject(Handle* handle, T failure, Body&& body) noexcept {
    auto* object = ObjectOf(handle);
    if (object == nullptr) return failure;
    return Guard(failure, [&]() -> T { return std::forward<Body>(body)(*object); });
}

// For exports that return 0 whatever happens: runs body with the handle's object (nothing for
// a null handle; nothing thrown crosses).
template <typename Handle, typename Body>
int32_t RunWith(Handle* handle, Body&& body) noexcept {
    return WithObject(handle, 0, [&](auto& object) {
        std::forward<Body>(body)(object);
        return 0;
    });
}

}  // namespace orvex
