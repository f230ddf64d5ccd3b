#pragma once

// What tq80ctl's own layers give back where a step can fail: the value, or
// the error that says why not. One shape for every such step, so that no
// caller reads an out-parameter or a sentinel: a command line parsed or its
// usage error, a document read or its refusal, a link opened or the exit
// code the command ends with, a chart opened or the reason there is none.

#include <string>
#include <utility>
#include <variant>

namespace tq80::ctl {

// The value of a step that gives nothing back but success.
struct Done {};

template <typename T, typename E> class Result {
public:
    Result(T value) // NOLINT: a value is a result
        : state_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const T& operator*() const { return value(); }
    T& operator*() { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    // Only when !ok().
    const E& error() const { return std::get<1>(state_); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> index, V&& v)
        : state_(index, std::forward<V>(v)) {}

    std::variant<T, E> state_;
};

// A step of a command that either went on or ended the command with this
// exit code.
template <typename T = Done> using OrExit = Result<T, int>;

// A step whose failure is told to the user in these words.
template <typename T> using OrReason = Result<T, std::string>;

} // namespace tq80::ctl
