// The part that every SQLite VFS shim of the fault tests shares: the methods of the VFS itself that the
// shim does not change go to the VFS it wraps.
#pragma once

#include <sqlite3.h>

#include <type_traits>

namespace vfsroute {

// VFS method V called on a shim: the same method of the wrapped VFS *under, with that VFS as its own.
template <sqlite3_vfs** under, auto V, class... A>
auto VPass(sqlite3_vfs*, A... a) {
    return ((*under)->*V)(*under, a...);
}
// Sets each VFS method V of the shim v to VPass, or to nullptr where the wrapped VFS has none.
template <sqlite3_vfs** under, auto... V>
void Route(sqlite3_vfs& v) {
    ((v.*V = (*under)->*V ? static_cast<std::remove_reference_t<decltype(v.*V)>>(VPass<under, V>) : nullptr),
     ...);
}

}  // namespace vfsroute
