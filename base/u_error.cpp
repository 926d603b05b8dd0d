#include "u_error.h"

#include <boost/stacktrace.hpp>

namespace tsr {

namespace {
// Deep enough for a throw inside a Qt event handler inside the event loop.
constexpr std::size_t kMaxThrowFrames = 64;
} // namespace

TThrowStack::TThrowStack() noexcept {
    try {
        // Skip this constructor: the report starts at the exception's own constructor, then
        // the function that threw.
        const boost::stacktrace::stacktrace st(1, kMaxThrowFrames);
        auto frames = std::make_shared<std::vector<void*>>();
        frames->reserve(st.size());
        for (const boost::stacktrace::frame& f : st)
            frames->push_back(const_cast<void*>(f.address()));
        FFrames = std::move(frames);
    } catch (...) {
        // Without memory for the frames the exception still carries its message.
    }
}

const std::vector<void*>& TThrowStack::ThrowFrames() const noexcept {
    static const std::vector<void*> kNone;
    return FFrames ? *FFrames : kNone;
}

} // namespace tsr
