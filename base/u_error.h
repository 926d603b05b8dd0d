// The program's own exceptions: the standard types that callers already catch, each also
// carrying the stack of the place that threw it, so the exception log shows where a failure
// began and not only the edge that caught it. They add nothing else: the messages, codes and
// catch clauses are those of the standard types they derive from.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tsr {

// The return addresses of the stack where the object was made, innermost first. A mixin, so
// the log can ask any exception for it with a cross cast.
class TThrowStack {
public:
    TThrowStack() noexcept;
    virtual ~TThrowStack() = default;
    // Empty when the stack could not be taken.
    const std::vector<void*>& ThrowFrames() const noexcept;

private:
    // Shared: an exception is copied when thrown and may be copied again when caught; the
    // frames are taken once and never change.
    std::shared_ptr<const std::vector<void*>> FFrames;
};

// std::runtime_error with the stack of its throw.
class TError : public std::runtime_error, public TThrowStack {
public:
    using std::runtime_error::runtime_error;
};

// std::system_error (an errno and what the program tried) with the stack of its throw.
class TSystemError : public std::system_error, public TThrowStack {
public:
    using std::system_error::system_error;
};

// std::filesystem::filesystem_error with the stack of its throw.
class TFileError : public std::filesystem::filesystem_error, public TThrowStack {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};

} // namespace tsr
