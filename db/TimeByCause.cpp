// The names of the causes of TimeByCause.h.
#include "db/TimeByCause.h"

#include <iterator>

namespace {

// In the order of Cause.
constexpr const char* kNames[] = {"check-wait",    "commits",    "turns",        "keyset",
                                  "batch-repairs", "statements", "index-builds", "key-checks"};
static_assert(std::size(kNames) == static_cast<size_t>(Cause::Count_), "a name for every cause");

}  // namespace

const char* TimeByCause::Name(Cause cause) noexcept {
    const auto i = static_cast<size_t>(cause);
    return i < std::size(kNames) ? kNames[i] : "?";
}
